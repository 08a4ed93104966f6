// Main-content extraction on the development split of the Web Content eXtraction Benchmark: 1,497 real
// pages of seven kinds with reviewed reference texts. It prints the quality of the main text beside that
// of the whole-page text, kind by kind, scored as the split's score.py scores (lower-cased \w+ words,
// multiset overlap, precision, recall and F1 averaged per page; the share of "with" snippets found and
// of "without" snippets kept), then measures the extraction's speed next to libxml2's own SAX parse of
// the same bytes, and what writing the main text as Markdown and cutting it into chunks adds.
//
// The split is read from $WCXB_DIR, or from ../shared/wcxb-dev beside the repository. With
// $WCXB_PREDICTIONS set, the main texts are also written there as JSON, for score.py.
//
// Other modes, for working on the main-content rules:
//   bench_main_content --drops PAGE              one page (its id, such as 0042, or one of its files):
//                                                its main text, then each block left out and why
//   bench_main_content --write-baseline [FILE]   the main text's F1, precision and recall of each page,
//                                                as a table (bench/main_content_baseline.tsv)
//   bench_main_content --compare [FILE]          the pages whose scores changed since that table was
//                                                written, by how much, and the means before and now,
//                                                per kind and for the odd and the even ids apart

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "core/unicode.h"
#include "extraction/extraction.h"
#include "extraction/main_content.h"
#include "output/chunks.h"
#include "fetch/text_decoding.h"

namespace {

namespace fs = std::filesystem;
using vornquist::unicode::next;

// Loads a set of saved web pages with reference texts, runs the extraction over them and scores
// the result by word overlap. Every path starts at pages(), which reads the split once and keeps
// it, so texts made by walking it can be matched to their pages by index. Those texts go through
// score(), and the scores end up in a table of means, a baseline file or a comparison with one.
// The benchmarks walk the same cached pages, and main asks for them before any timing starts, so
// that reading and decompressing stay out of the measurements. A reporter that remembers
// throughput then lets main print ratios between benchmarks.
constexpr const char* KINDS[] = {"article", "forum",         "product", "collection",
                                 "listing", "documentation", "service"};

struct Page {
    std::string id;
    std::string kind;
    std::string url;
    std::string markup;  // decoded to UTF-8 as the fetcher decodes a page without a declared charset
    std::string reference;
    std::vector<std::string> with;
    std::vector<std::string> without;
};

fs::path split_folder() {
    // An empty WCXB_DIR counts as unset, so clearing the variable falls back to the folder beside
    // the repository.
    if (const char* folder = std::getenv("WCXB_DIR"); folder != nullptr && *folder != '\0') {
        return folder;
    }
    return fs::path(VORNQUIST_SOURCE_DIR) / ".." / "shared" / "wcxb-dev";
}

std::string gunzip(const fs::path& path) {
    // gzFile is a pointer to gzFile_s, which lets unique_ptr own the handle and close it on both
    // the normal return and the throws below. The deleter does not run for a null pointer, so a
    // failed gzopen needs no special case.
    struct Close {
        void operator()(gzFile_s* file) const { gzclose(file); }
    };
    const std::unique_ptr<gzFile_s, Close> file(gzopen(path.c_str(), "rb"));
    if (!file) {
        throw std::runtime_error("Cannot open " + path.string());
    }
    std::string bytes;
    char buffer[1 << 16];
    int count = 0;
    // gzread returns the number of decompressed bytes, 0 at the end and a negative number on an
    // error. Both of the last two end the loop, so count has to outlive it to tell them apart.
    while ((count = gzread(file.get(), buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    if (count < 0) {
        throw std::runtime_error("Cannot decompress " + path.string());
    }
    return bytes;
}

// A null, as read_page passes for a missing key, gives an empty list. Inside an array the items
// must be strings: get throws on any other type.
std::vector<std::string> strings_of(const nlohmann::json& value) {
    std::vector<std::string> strings;
    if (value.is_array()) {
        for (const nlohmann::json& item : value) {
            strings.push_back(item.get<std::string>());
        }
    }
    return strings;
}

// The page kind, as score.py reads it: article when it is not given.
std::string kind_of(const nlohmann::json& data) {
    // A pointer walks down the nested objects without copying them. Each level is checked to be an
    // object before contains and the lookup, so a null or a string halfway gives "article". With
    // {"_internal": {"page_type": {"primary": "category"}}} the three steps reach "category",
    // which is returned as "collection".
    const nlohmann::json* value = &data;
    for (const char* key : {"_internal", "page_type", "primary"}) {
        if (!value->is_object() || !value->contains(key)) {
            return "article";
        }
        value = &(*value)[key];
    }
    const std::string kind = value->is_string() ? value->get<std::string>() : "article";
    return kind == "category" ? "collection" : kind;
}

std::string text_of(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// One page of the split: ground-truth/ID.json and html/ID.html.gz.
Page read_page(const fs::path& folder, const std::string& id) {
    std::ifstream in(folder / "ground-truth" / (id + ".json"));
    if (!in) {
        throw std::runtime_error("No page " + id + " in " + folder.string());
    }
    const nlohmann::json data = nlohmann::json::parse(in);
    // at() throws when the key is missing, so a file without ground truth stops the load, while
    // the optional fields below fall back to empty values.
    const nlohmann::json& truth = data.at("ground_truth");
    Page page;
    page.id = id;
    page.kind = kind_of(data);
    // The default is a JSON null rather than an empty string, so that value() hands back whatever
    // type the file holds. With a string default, an explicit null in the file would throw; this
    // way text_of turns it into an empty string.
    page.url = text_of(data.value("url", nlohmann::json()));
    page.reference = text_of(truth.value("main_content", nlohmann::json()));
    page.with = strings_of(truth.value("with", nlohmann::json()));
    page.without = strings_of(truth.value("without", nlohmann::json()));
    page.markup = vornquist::decode_body(gunzip(folder / "html" / (id + ".html.gz")), "");
    return page;
}

// The pages of the split, or none when it is not there.
const std::vector<Page>& pages() {
    // The lambda runs on the first call only, and later calls return the same vector. It is const
    // and lives to the end of the program, so references to its pages and positions in it stay
    // valid.
    static const std::vector<Page> all = [] {
        std::vector<Page> loaded;
        const fs::path folder = split_folder();
        if (!fs::is_directory(folder / "ground-truth")) {
            return loaded;
        }
        std::vector<fs::path> truths;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / "ground-truth")) {
            if (entry.path().extension() == ".json") {
                truths.push_back(entry.path());
            }
        }
        // A directory iterator gives no particular order. Sorting fixes the order of the pages,
        // and with it the rows of a written baseline, from run to run.
        std::sort(truths.begin(), truths.end());
        for (const fs::path& path : truths) {
            loaded.push_back(read_page(folder, path.stem().string()));
        }
        return loaded;
    }();
    return all;
}

// Counts the decoded UTF-8 markup, which is what the benchmarks hand to the parsers, not the
// compressed size on disk.
std::size_t total_bytes() {
    std::size_t bytes = 0;
    for (const Page& page : pages()) {
        bytes += page.markup.size();
    }
    return bytes;
}

// Python's \w on lower-cased text: letters, numbers and the underscore.
bool is_word_character(char32_t c) {
    // The underscore is punctuation by Unicode category, so the switch below would reject it.
    if (c == '_') {
        return true;
    }
    // Combining marks fall to the default and end a word: an "e" followed by a separate accent
    // mark splits there, while the single character "é" is a lower-case letter and does not. "½"
    // counts as a word character through U_OTHER_NUMBER.
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// Returns how often each word occurs and sets total to the number of words with repeats: "The the
// cat" gives the = 2, cat = 1 and a total of 3. Whatever total held before is overwritten.
std::unordered_map<std::string, int> word_counts(const std::string& text, std::size_t& total) {
    const std::string lowered = vornquist::unicode::lower(text);
    std::unordered_map<std::string, int> counts;
    total = 0;
    std::size_t start = std::string::npos;
    // The loop takes one extra step at the end of the text, where inside is false, so that a word
    // running up to the last character is still closed and counted. For "a b" the word "a" is
    // closed at position 1 and "b" at position 3, the end.
    for (std::size_t pos = 0; pos <= lowered.size();) {
        const std::size_t here = pos;
        const bool inside = pos < lowered.size() && is_word_character(next(lowered, pos));
        // At the end next is not called and so cannot move pos; this step is what ends the loop.
        if (here == lowered.size()) {
            ++pos;
        }
        if (inside && start == std::string::npos) {
            start = here;
        } else if (!inside && start != std::string::npos) {
            ++counts[lowered.substr(start, here - start)];
            ++total;
            start = std::string::npos;
        }
    }
    return counts;
}

// Holds either the scores of one page or, through +=, the sums over several, which print_table
// divides by the number of pages. The zeros are also the result for a page whose extracted text
// has no words while its reference has some.
struct Scores {
    double precision = 0;
    double recall = 0;
    double f1 = 0;
    double with = 0;
    double without = 0;

    Scores& operator+=(const Scores& other) {
        precision += other.precision;
        recall += other.recall;
        f1 += other.f1;
        with += other.with;
        without += other.without;
        return *this;
    }
};

// The text must already be lower-cased; the snippets are lower-cased here. A snippet counts when
// it occurs anywhere as a substring, also inside a word, and two found out of three give 0.667.
double snippet_share(const std::string& lowered_text, const std::vector<std::string>& snippets) {
    // A page that asks for no snippets has nothing missing, so it gets the full share. This also
    // keeps the division below from having a zero divisor.
    if (snippets.empty()) {
        return 1.0;
    }
    double found = 0;
    for (const std::string& snippet : snippets) {
        found += lowered_text.find(vornquist::unicode::lower(snippet)) != std::string::npos ? 1 : 0;
    }
    return found / static_cast<double>(snippets.size());
}

// Precision is the share of the extracted words that the reference has, recall the share of the
// reference's words that were extracted. For the text "a a b" and the reference "a b c d" the
// overlap is 1 + 1 = 2, so precision is 2/3, recall 2/4 and F1 about 0.571.
Scores score(const std::string& text, const Page& page) {
    Scores scores;
    std::size_t predicted_total = 0;
    std::size_t reference_total = 0;
    const auto predicted = word_counts(text, predicted_total);
    const auto reference = word_counts(page.reference, reference_total);
    // Without reference words recall would divide by zero. An empty result is then a full match
    // and any extracted word makes it a miss.
    if (reference_total == 0) {
        const double value = predicted_total == 0 ? 1.0 : 0.0;
        scores.precision = scores.recall = scores.f1 = value;
    } else if (predicted_total > 0) {
        double overlap = 0;
        for (const auto& [word, count] : predicted) {
            const auto found = reference.find(word);
            // The smaller of the two counts is taken, so repeating a word more often than the
            // reference does earns nothing and lowers precision.
            overlap += found == reference.end() ? 0 : std::min(count, found->second);
        }
        scores.precision = overlap / static_cast<double>(predicted_total);
        scores.recall = overlap / static_cast<double>(reference_total);
        const double sum = scores.precision + scores.recall;
        // When no word is shared, precision and recall are both 0 and the formula would be 0/0.
        scores.f1 = sum > 0 ? 2 * scores.precision * scores.recall / sum : 0.0;
    }
    const std::string lowered = vornquist::unicode::lower(text);
    scores.with = snippet_share(lowered, page.with);
    // For these snippets a low share is the good result. The 1.0 that snippet_share gives an empty
    // list would read as everything unwanted having been kept, so an empty list is 0 here.
    scores.without = page.without.empty() ? 0.0 : snippet_share(lowered, page.without);
    return scores;
}

// texts must hold one entry for each page, in the order of pages(), because the two are matched by
// index alone.
void print_table(const std::string& title, const std::vector<std::string>& texts) {
    std::map<std::string, std::pair<Scores, int>> by_kind;
    std::pair<Scores, int> all;
    for (std::size_t i = 0; i < pages().size(); ++i) {
        const Scores scores = score(texts[i], pages()[i]);
        auto& kind = by_kind[pages()[i].kind];
        kind.first += scores;
        ++kind.second;
        all.first += scores;
        ++all.second;
    }
    // The sums are divided by a page count of at least 1: a kind has an entry only once a page was
    // added to it, and main returns before this point when there are no pages.
    const auto line = [](const std::string& name, const std::pair<Scores, int>& sum) {
        const double n = sum.second;
        std::printf("%-13s %5d  F1 %.3f  P %.3f  R %.3f  with %5.1f%%  without %5.1f%%\n", name.c_str(),
                    sum.second, sum.first.f1 / n, sum.first.precision / n, sum.first.recall / n,
                    100 * sum.first.with / n, 100 * sum.first.without / n);
    };
    std::printf("%s\n", title.c_str());
    // KINDS sets the order of the rows. A page of a kind not listed there gets no row of its own
    // but still counts in "all". The count check comes before the lookup because by_kind[kind]
    // would insert an empty entry for a kind without pages.
    for (const char* kind : KINDS) {
        if (by_kind.count(kind) != 0) {
            line(kind, by_kind[kind]);
        }
    }
    line("all", all);
    std::printf("\n");
}

void write_predictions(const std::vector<std::string>& texts) {
    const char* path = std::getenv("WCXB_PREDICTIONS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    // The ordered form keeps the pages in insertion order, the same as that of the split, instead
    // of sorting the keys again.
    nlohmann::ordered_json predictions = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < pages().size(); ++i) {
        predictions[pages()[i].id] = texts[i];
    }
    std::ofstream(path) << predictions.dump();
    std::printf("Main texts written to %s\n\n", path);
}

// The table, the baseline and the --compare mode all take their text from here, so their scores
// describe the same output. The base address is one fixed value for all pages, not the page's own
// URL.
std::string main_text(const Page& page) {
    return vornquist::extract_page(page.markup, "https://example.com/", vornquist::TextScope::MAIN_CONTENT)
        .text;
}

void print_quality() {
    std::vector<std::string> main_texts;
    std::vector<std::string> whole_texts;
    // All three lists are filled in the order of pages(), as print_table and write_predictions
    // need.
    for (const Page& page : pages()) {
        main_texts.push_back(main_text(page));
        whole_texts.push_back(vornquist::extract_page(page.markup, "https://example.com/").text);
    }
    std::vector<std::string> plain_texts;
    for (const Page& page : pages()) {
        plain_texts.push_back(vornquist::main_content_text(page.markup, vornquist::TextForm::PLAIN));
    }
    print_table("Main content only (Markdown, as pages get it)", main_texts);
    print_table("Main content only, plain blocks", plain_texts);
    print_table("Whole-page text (extract_page)", whole_texts);
    write_predictions(main_texts);
}

// One page's scores as a baseline keeps them: to six decimals, so that a page whose text did not change
// compares equal to its saved row.
struct PageScores {
    std::string id;
    std::string kind;
    double f1 = 0;
    double precision = 0;
    double recall = 0;
};

constexpr const char* BASELINE_HEADER = "page\tkind\tf1\tprecision\trecall";

// Going through text gives exactly the double that read_baseline gets from the same six digits:
// 0.12345678 becomes "0.123457" and then the number nearest to that. Rounding by arithmetic could
// differ in the last bit and make unchanged pages look changed.
double to_six_decimals(double value) {
    char written[32];
    std::snprintf(written, sizeof written, "%.6f", value);
    return std::strtod(written, nullptr);
}

fs::path default_baseline() {
    return fs::path(VORNQUIST_SOURCE_DIR) / "bench" / "main_content_baseline.tsv";
}

// Extracts and scores the whole split again on each call; only the loaded pages are cached.
std::vector<PageScores> current_scores() {
    std::vector<PageScores> all;
    for (const Page& page : pages()) {
        const Scores scores = score(main_text(page), page);
        all.push_back({page.id, page.kind, to_six_decimals(scores.f1), to_six_decimals(scores.precision),
                       to_six_decimals(scores.recall)});
    }
    return all;
}

std::vector<PageScores> read_baseline(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("Cannot read the baseline " + path.string());
    }
    std::vector<PageScores> all;
    std::string line;
    // number also counts the lines that are skipped, so the position in an error message matches
    // the line in an editor.
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line == BASELINE_HEADER) {
            continue;
        }
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            // For the last field tab is npos, and npos minus start is still at least as long as
            // the rest of the line, so substr takes all of it. A line ending in a tab gives an
            // empty last field.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        const std::string where = path.string() + ":" + std::to_string(number);
        if (fields.size() != 5) {
            throw std::runtime_error(where + ": expected page, kind, F1, precision and recall");
        }
        const auto number_in = [&where](const std::string& field) {
            char* end = nullptr;
            const double value = std::strtod(field.c_str(), &end);
            // strtod has read the whole field only if it stopped at the terminating zero, so
            // "0.5x" is refused. An empty field would pass that test, since it stops at once on
            // the zero, and is therefore checked separately.
            if (field.empty() || *end != '\0') {
                throw std::runtime_error(where + ": \"" + field + "\" is no number");
            }
            return value;
        };
        all.push_back(
            {fields[0], fields[1], number_in(fields[2]), number_in(fields[3]), number_in(fields[4])});
    }
    return all;
}

void write_baseline(const fs::path& path) {
    std::ofstream out(path);
    out << BASELINE_HEADER << '\n';
    for (const PageScores& page : current_scores()) {
        // Only the three numbers go through the fixed buffer; scores from 0 to 1 take eight
        // characters each. The id and the kind have no fixed length and are written to the stream
        // directly.
        char row[128];
        std::snprintf(row, sizeof row, "\t%.6f\t%.6f\t%.6f\n", page.f1, page.precision, page.recall);
        out << page.id << '\t' << page.kind << row;
    }
    // Closing flushes what is still buffered, so the check after it covers a failed open, a failed
    // write and a failed flush together.
    out.close();
    if (!out) {
        throw std::runtime_error("Cannot write the baseline " + path.string());
    }
    std::printf("Scores of %zu pages written to %s\n", pages().size(), path.c_str());
}

// The mean scores of some pages, per kind, over all of them and over the halves of odd and even ids: a
// change that helps one half only fits those pages rather than the kind of page.
struct Means {
    // Each entry pairs summed scores with the number of pages in them. The id and kind inside
    // these PageScores stay empty, as the key says what was summed.
    std::map<std::string, std::pair<PageScores, int>> sums;  // by kind, "all", "odd ids" and "even ids"

    void add(const PageScores& page) {
        // The last digit decides for the whole number: "0042" ends in 2 and goes to the even half.
        // An empty id counts as even.
        const bool odd = !page.id.empty() && (page.id.back() - '0') % 2 == 1;
        // Each page is added three times, under its kind, under "all" and under its half, so these
        // groups overlap and must not be added together.
        for (const std::string& key :
             {page.kind, std::string("all"), std::string(odd ? "odd ids" : "even ids")}) {
            auto& [sum, count] = sums[key];
            sum.f1 += page.f1;
            sum.precision += page.precision;
            sum.recall += page.recall;
            ++count;
        }
    }
};

void print_change(const PageScores& before, const PageScores& now) {
    std::printf("  %+.4f  %s %-13s F1 %.4f -> %.4f  P %.3f -> %.3f  R %.3f -> %.3f\n", now.f1 - before.f1,
                now.id.c_str(), now.kind.c_str(), before.f1, now.f1, before.precision, now.precision,
                before.recall, now.recall);
}

// Lists the pages whose scores differ from the baseline's, the most changed first, and the means of both.
void compare_with_baseline(const fs::path& path) {
    const std::vector<PageScores> baseline = read_baseline(path);
    // The pointers lead into baseline, which must stay alive and unchanged while they are used. If
    // an id occurs in two rows, the later one is kept for the comparison, while both enter the
    // means.
    std::map<std::string, const PageScores*> saved;
    Means before;
    for (const PageScores& page : baseline) {
        saved[page.id] = &page;
        before.add(page);
    }
    const std::vector<PageScores> current = current_scores();
    Means now;
    std::vector<std::pair<const PageScores*, const PageScores*>> better, worse, moved;
    std::vector<std::string> added;
    for (const PageScores& page : current) {
        now.add(page);
        const auto found = saved.find(page.id);
        if (found == saved.end()) {
            added.push_back(page.id);
            continue;
        }
        const PageScores& old = *found->second;
        // Erasing the entry leaves old valid, because it refers to the row in baseline and not to
        // the map. What remains in saved after the loop are the baseline's pages that the split no
        // longer has.
        saved.erase(found);
        // Exact comparison of doubles works here because both sides were rounded to the same six
        // decimals.
        if (page.f1 > old.f1) {
            better.emplace_back(&old, &page);
        } else if (page.f1 < old.f1) {
            worse.emplace_back(&old, &page);
        } else if (page.precision != old.precision || page.recall != old.recall) {
            moved.emplace_back(&old, &page);
        }
    }
    // Sorts by the size of the change whatever its sign, so one comparison serves both lists. The
    // third list has no change in F1 to sort by and stays in page order.
    const auto by_change = [](const auto& a, const auto& b) {
        return std::abs(a.second->f1 - a.first->f1) > std::abs(b.second->f1 - b.first->f1);
    };
    std::sort(better.begin(), better.end(), by_change);
    std::sort(worse.begin(), worse.end(), by_change);
    // A current page lands in at most one of the four lists, so the rest are unchanged: 10 pages
    // with 1 added, 3 better, 2 worse and none moved leave 4.
    const std::size_t unchanged = current.size() - added.size() - better.size() - worse.size() - moved.size();
    std::printf(
        "Against %s: %zu pages better, %zu worse, %zu with the same F1 but other precision and recall, "
        "%zu unchanged\n",
        path.c_str(), better.size(), worse.size(), moved.size(), unchanged);
    for (const auto& [title, list] : {std::pair{"Better", &better}, std::pair{"Worse", &worse},
                                      std::pair{"Same F1, precision and recall moved", &moved}}) {
        if (!list->empty()) {
            std::printf("\n%s:\n", title);
            for (const auto& [old, page] : *list) {
                print_change(*old, *page);
            }
        }
    }
    if (!added.empty()) {
        std::printf("\nPages not in the baseline:");
        for (const std::string& id : added) {
            std::printf(" %s", id.c_str());
        }
        std::printf("\n");
    }
    if (!saved.empty()) {
        std::printf("\nPages of the baseline not in the split:");
        for (const auto& [id, page] : saved) {
            std::printf(" %s", id.c_str());
        }
        std::printf("\n");
    }
    std::printf("\n%-13s %5s  %-24s  %-24s  %s\n", "mean", "pages", "F1 before -> now", "precision",
                "recall");
    // Looking up a missing key inserts a zero entry, which the count check then skips. The old
    // mean covers the baseline's pages and the new one the split's, so pages added or removed
    // shift a mean even when no single score changed. Sums of 1.5 and 1.6 over two pages each
    // print as 0.7500 -> 0.8000 +0.0500.
    const auto line = [&](const std::string& key) {
        const auto& [old, old_count] = before.sums[key];
        const auto& [sum, count] = now.sums[key];
        if (count == 0 || old_count == 0) {
            return;
        }
        const double b = old_count;
        const double n = count;
        std::printf("%-13s %5d  %.4f -> %.4f %+.4f  %.4f -> %.4f %+.4f  %.4f -> %.4f %+.4f\n", key.c_str(),
                    count, old.f1 / b, sum.f1 / n, sum.f1 / n - old.f1 / b, old.precision / b,
                    sum.precision / n, sum.precision / n - old.precision / b, old.recall / b, sum.recall / n,
                    sum.recall / n - old.recall / b);
    };
    for (const char* kind : KINDS) {
        line(kind);
    }
    line("all");
    line("odd ids");
    line("even ids");
}

// libxml2's HTML parser with the options extraction uses and no callbacks at all: what reading the
// bytes costs before anything is done with them.
void plain_sax_parse(const std::string& markup) {
    htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(markup.data(), static_cast<int>(markup.size()));
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    // A zeroed handler has no callbacks, so the parser reports nothing and builds no tree. Its
    // contents are copied over the context's own handler instead of replacing the pointer, which
    // leaves the context in charge of freeing that memory.
    xmlSAXHandler handler{};
    *context->sax = handler;
    // The markup is already UTF-8, so a charset named inside the page must be ignored, or the
    // parser would convert the bytes a second time. XML_PARSE_HUGE lifts the built-in limits on
    // size.
    htmlCtxtUseOptions(context, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                    HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE);
    htmlParseDocument(context);
    htmlFreeParserCtxt(context);
}

// One iteration is a pass over the whole split, so the reported times are per split and not per
// page.
template <typename Read>
void over_all_pages(benchmark::State& state, Read&& read) {
    for (auto _ : state) {
        for (const Page& page : pages()) {
            read(page.markup);
        }
    }
    // This is what produces the bytes_per_second counter that ThroughputReporter collects; without
    // it the ratios at the end of main would not be printed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}

void BM_MainContent(benchmark::State& state) {
    over_all_pages(state, [](const std::string& markup) {
        benchmark::DoNotOptimize(
            vornquist::extract_page(markup, "https://example.com/", vornquist::TextScope::MAIN_CONTENT)
                .text.data());
    });
}

// The main text's forms: the plain blocks, the Markdown that pages get, and that Markdown cut into the
// chunks of chunks.jsonl. Their difference is what writing Markdown and chunks costs.
void BM_MainContentPlain(benchmark::State& state) {
    // Calls main_content_text directly, as the Markdown benchmark does, so that the two differ
    // only in the form of the text and the chunks, not in the other work of extract_page.
    over_all_pages(state, [](const std::string& markup) {
        benchmark::DoNotOptimize(vornquist::main_content_text(markup, vornquist::TextForm::PLAIN).data());
    });
}

void BM_MainContentMarkdownAndChunks(benchmark::State& state) {
    over_all_pages(state, [](const std::string& markup) {
        const std::string text = vornquist::main_content_text(markup, vornquist::TextForm::MARKDOWN);
        benchmark::DoNotOptimize(vornquist::page_chunks(text).data());
    });
}

void BM_LibxmlSaxParse(benchmark::State& state) {
    over_all_pages(state, [](const std::string& markup) { plain_sax_parse(markup); });
}

void BM_WholePageText(benchmark::State& state) {
    over_all_pages(state, [](const std::string& markup) {
        benchmark::DoNotOptimize(vornquist::extract_page(markup, "https://example.com/").text.data());
    });
}

// Keeps the throughput of each run, for the ratio at the end.
class ThroughputReporter : public benchmark::ConsoleReporter {
public:
    // The base class is called first so that the usual console table still appears. The rates are
    // stored under the benchmark's name, and a later run of the same name replaces the earlier
    // one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) {
                throughput_[run.benchmark_name()] = found->second.value;
            }
        }
    }

    // Empty when no run of that name was reported, for instance because a benchmark filter left it
    // out; main then skips the line that needs it.
    std::optional<double> throughput(const std::string& name) const {
        const auto found = throughput_.find(name);
        return found == throughput_.end() ? std::nullopt : std::optional<double>(found->second);
    }

private:
    std::map<std::string, double> throughput_;
};

// The id of a page named by its id or by one of its files (html/0042.html.gz, ground-truth/0042.json);
// an id of fewer than four digits is padded as the split's are.
std::string page_id(const std::string& name) {
    std::string id = fs::path(name).filename().string();
    // Cutting at the first dot removes double extensions too: "0042.html.gz" becomes "0042", where
    // taking the stem would leave "0042.html". Without a dot the whole name is kept, and "42" is
    // then padded to "0042".
    id = id.substr(0, id.find('.'));
    const bool digits =
        !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && id.size() < 4 ? std::string(4 - id.size(), '0') + id : id;
}

void print_indented(const std::string& text) {
    for (std::size_t start = 0; start < text.size();) {
        // The last line may have no line break; find then gives npos and min brings it back to the
        // end of the text. Setting start to end + 1 afterwards ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        // Blank lines are printed without the indent. Both formats take the same length and
        // pointer, and the length is needed because a line inside the text has no terminating
        // zero.
        std::printf(end > start ? "    %.*s\n" : "%.*s\n", static_cast<int>(end - start),
                    text.data() + start);
        start = end + 1;
    }
}

// One page's main text, then each block left out of it with the reason and how many of its words the
// reference text holds: the blocks that went missing are the ones whose words the reference wants.
void print_drops(const std::string& name) {
    const Page page = read_page(split_folder(), page_id(name));
    const vornquist::MainContentWithDrops main =
        vornquist::main_content_with_drops(page.markup, vornquist::TextForm::MARKDOWN);
    const Scores scores = score(main.text, page);
    std::size_t reference_total = 0;
    const auto reference = word_counts(page.reference, reference_total);
    std::printf("Page %s (%s) %s\nF1 %.3f  P %.3f  R %.3f\n\nText kept:\n", page.id.c_str(),
                page.kind.c_str(), page.url.c_str(), scores.f1, scores.precision, scores.recall);
    print_indented(main.text);
    std::printf("\n%zu blocks dropped:\n", main.dropped.size());
    for (const vornquist::DroppedBlock& block : main.dropped) {
        std::size_t total = 0;
        std::size_t in_reference = 0;
        // word_counts runs once, before the first step of the loop, so total is complete by the
        // time it is printed. Each block is compared with the whole reference, including words the
        // kept text already covers, so a high number shows a likely loss but not a certain one.
        // The block "price price list" against a reference with one "price" gives 1 of 3.
        for (const auto& [word, count] : word_counts(block.text, total)) {
            const auto found = reference.find(word);
            in_reference +=
                found == reference.end() ? 0 : static_cast<std::size_t>(std::min(count, found->second));
        }
        const std::string element = block.element.empty() ? "" : " " + block.element;
        // The reason's text is copied into a string because %s needs a terminating zero.
        std::printf("\n[%s]%s (%zu of %zu words in the reference)\n",
                    std::string(describe(block.reason)).c_str(), element.c_str(), in_reference, total);
        print_indented(block.text);
    }
}

// The modes besides the default one, with the number of arguments each takes.
bool names_mode(const std::vector<std::string>& arguments) {
    // There must be at least one argument, since front() on an empty vector is undefined; main
    // calls this only when something is left on the command line.
    const std::string& mode = arguments.front();
    return (mode == "--drops" && arguments.size() == 2) ||
           ((mode == "--write-baseline" || mode == "--compare") && arguments.size() <= 2);
}

void run_mode(const std::vector<std::string>& arguments) {
    const std::string& mode = arguments.front();
    // With --drops the second argument is a page rather than a file and this value goes unused.
    // arguments[1] exists in that mode because names_mode accepts it only with two arguments.
    const fs::path file = arguments.size() > 1 ? fs::path(arguments[1]) : default_baseline();
    if (mode == "--drops") {
        print_drops(arguments[1]);
    } else if (mode == "--write-baseline") {
        write_baseline(file);
    } else if (mode == "--compare") {
        compare_with_baseline(file);
    }
}

}  // namespace

// main looks up throughputs by these function names as strings, so renaming a benchmark means
// changing the lookup too; otherwise its ratio silently disappears from the output.
BENCHMARK(BM_MainContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainContentPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainContentMarkdownAndChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibxmlSaxParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePageText)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Initialize takes the benchmark library's own options out of argv and lowers argc. Whatever
    // remains must be one of the modes, which is why this comes before the check of argc.
    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (!names_mode(arguments)) {
            std::fprintf(stderr,
                         "Usage: %s [--drops PAGE | --write-baseline [FILE] | --compare [FILE]] "
                         "[benchmark options]\n",
                         argv[0]);
            return 2;
        }
        // In a mode the user asked for specific work, so a missing split is an error with exit
        // code 1. The default run below treats it as nothing to measure and returns 0.
        if (!fs::is_directory(split_folder() / "ground-truth")) {
            std::fprintf(stderr, "The WCXB development split is not at %s (set WCXB_DIR).\n",
                         split_folder().c_str());
            return 1;
        }
        try {
            run_mode(arguments);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        return 0;
    }
    // This first call loads the split, so no benchmark has the loading in its time.
    if (pages().empty()) {
        std::printf("The WCXB development split is not at %s (set WCXB_DIR); nothing measured.\n",
                    split_folder().c_str());
        return 0;
    }
    std::printf("%zu pages, %.1f MB of markup\n\n", pages().size(), static_cast<double>(total_bytes()) / 1e6);
    print_quality();
    ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::optional<double> main = reporter.throughput("BM_MainContent");
    const std::optional<double> parse = reporter.throughput("BM_LibxmlSaxParse");
    // Either value is missing when a filter left its benchmark out. At 60 MB/s against 100 MB/s
    // the ratio is 0.60.
    if (main && parse) {
        std::printf(
            "\nMain content %.1f MB/s, libxml2 SAX parse %.1f MB/s: ratio %.2f (target at least 0.5)\n",
            *main / 1e6, *parse / 1e6, *main / *parse);
    }
    const std::optional<double> plain = reporter.throughput("BM_MainContentPlain");
    const std::optional<double> markdown = reporter.throughput("BM_MainContentMarkdownAndChunks");
    if (plain && markdown) {
        // Both benchmarks process the same bytes, so their times are in inverse proportion to
        // their throughputs, and plain / markdown is the time with Markdown and chunks over the
        // time without. 110 MB/s against 100 MB/s gives 1.1, printed as 10.0 %.
        std::printf("Markdown and chunks cost %.1f %% on top of the plain main text (target at most 10 %%)\n",
                    100.0 * (*plain / *markdown - 1.0));
    }
    benchmark::Shutdown();
    return 0;
}
