// Main-content extraction on the development split of the Web Content eXtraction Benchmark: 1,497 real
// pages of seven kinds with reviewed reference texts. It prints the quality of the main text beside that
// of the whole-page text, kind by kind, scored as the split's score.py scores (lower-cased \w+ words,
// multiset overlap, precision, recall and F1 averaged per page; the share of "with" snippets found and
// of "without" snippets kept), then measures the extraction's speed next to libxml2's own SAX parse of
// the same bytes.
//
// The split is read from $WCXB_DIR, or from ../shared/wcxb-dev beside the repository. With
// $WCXB_PREDICTIONS set, the main texts are also written there as JSON, for score.py.

#include <zlib.h>

#include <algorithm>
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
#include "fetch/text_decoding.h"

namespace {

namespace fs = std::filesystem;
using vornquist::unicode::next;

constexpr const char* KINDS[] = {"article", "forum",         "product", "collection",
                                 "listing", "documentation", "service"};

struct Page {
    std::string id;
    std::string kind;
    std::string markup;  // decoded to UTF-8 as the fetcher decodes a page without a declared charset
    std::string reference;
    std::vector<std::string> with;
    std::vector<std::string> without;
};

fs::path split_folder() {
    if (const char* folder = std::getenv("WCXB_DIR"); folder != nullptr && *folder != '\0') {
        return folder;
    }
    return fs::path(VORNQUIST_SOURCE_DIR) / ".." / "shared" / "wcxb-dev";
}

std::string gunzip(const fs::path& path) {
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
    while ((count = gzread(file.get(), buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    if (count < 0) {
        throw std::runtime_error("Cannot decompress " + path.string());
    }
    return bytes;
}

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

// The pages of the split, or none when it is not there.
const std::vector<Page>& pages() {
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
        std::sort(truths.begin(), truths.end());
        for (const fs::path& path : truths) {
            std::ifstream in(path);
            const nlohmann::json data = nlohmann::json::parse(in);
            const nlohmann::json& truth = data.at("ground_truth");
            Page page;
            page.id = path.stem().string();
            page.kind = kind_of(data);
            page.reference = text_of(truth.value("main_content", nlohmann::json()));
            page.with = strings_of(truth.value("with", nlohmann::json()));
            page.without = strings_of(truth.value("without", nlohmann::json()));
            page.markup = vornquist::decode_body(gunzip(folder / "html" / (page.id + ".html.gz")), "");
            loaded.push_back(std::move(page));
        }
        return loaded;
    }();
    return all;
}

std::size_t total_bytes() {
    std::size_t bytes = 0;
    for (const Page& page : pages()) {
        bytes += page.markup.size();
    }
    return bytes;
}

// Python's \w on lower-cased text: letters, numbers and the underscore.
bool is_word_character(char32_t c) {
    if (c == '_') {
        return true;
    }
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

std::unordered_map<std::string, int> word_counts(const std::string& text, std::size_t& total) {
    const std::string lowered = vornquist::unicode::lower(text);
    std::unordered_map<std::string, int> counts;
    total = 0;
    std::size_t start = std::string::npos;
    for (std::size_t pos = 0; pos <= lowered.size();) {
        const std::size_t here = pos;
        const bool inside = pos < lowered.size() && is_word_character(next(lowered, pos));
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

double snippet_share(const std::string& lowered_text, const std::vector<std::string>& snippets) {
    if (snippets.empty()) {
        return 1.0;
    }
    double found = 0;
    for (const std::string& snippet : snippets) {
        found += lowered_text.find(vornquist::unicode::lower(snippet)) != std::string::npos ? 1 : 0;
    }
    return found / static_cast<double>(snippets.size());
}

Scores score(const std::string& text, const Page& page) {
    Scores scores;
    std::size_t predicted_total = 0;
    std::size_t reference_total = 0;
    const auto predicted = word_counts(text, predicted_total);
    const auto reference = word_counts(page.reference, reference_total);
    if (reference_total == 0) {
        const double value = predicted_total == 0 ? 1.0 : 0.0;
        scores.precision = scores.recall = scores.f1 = value;
    } else if (predicted_total > 0) {
        double overlap = 0;
        for (const auto& [word, count] : predicted) {
            const auto found = reference.find(word);
            overlap += found == reference.end() ? 0 : std::min(count, found->second);
        }
        scores.precision = overlap / static_cast<double>(predicted_total);
        scores.recall = overlap / static_cast<double>(reference_total);
        const double sum = scores.precision + scores.recall;
        scores.f1 = sum > 0 ? 2 * scores.precision * scores.recall / sum : 0.0;
    }
    const std::string lowered = vornquist::unicode::lower(text);
    scores.with = snippet_share(lowered, page.with);
    scores.without = page.without.empty() ? 0.0 : snippet_share(lowered, page.without);
    return scores;
}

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
    const auto line = [](const std::string& name, const std::pair<Scores, int>& sum) {
        const double n = sum.second;
        std::printf("%-13s %5d  F1 %.3f  P %.3f  R %.3f  with %5.1f%%  without %5.1f%%\n", name.c_str(),
                    sum.second, sum.first.f1 / n, sum.first.precision / n, sum.first.recall / n,
                    100 * sum.first.with / n, 100 * sum.first.without / n);
    };
    std::printf("%s\n", title.c_str());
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
    nlohmann::ordered_json predictions = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < pages().size(); ++i) {
        predictions[pages()[i].id] = texts[i];
    }
    std::ofstream(path) << predictions.dump();
    std::printf("Main texts written to %s\n\n", path);
}

void print_quality() {
    std::vector<std::string> main_texts;
    std::vector<std::string> whole_texts;
    for (const Page& page : pages()) {
        main_texts.push_back(
            vornquist::extract_page(page.markup, "https://example.com/", vornquist::TextScope::MAIN_CONTENT)
                .text);
        whole_texts.push_back(vornquist::extract_page(page.markup, "https://example.com/").text);
    }
    print_table("Main content only", main_texts);
    print_table("Whole-page text (extract_page)", whole_texts);
    write_predictions(main_texts);
}

// libxml2's HTML parser with the options extraction uses and no callbacks at all: what reading the
// bytes costs before anything is done with them.
void plain_sax_parse(const std::string& markup) {
    htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(markup.data(), static_cast<int>(markup.size()));
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    xmlSAXHandler handler{};
    *context->sax = handler;
    htmlCtxtUseOptions(context, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                    HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE);
    htmlParseDocument(context);
    htmlFreeParserCtxt(context);
}

template <typename Read>
void over_all_pages(benchmark::State& state, Read&& read) {
    for (auto _ : state) {
        for (const Page& page : pages()) {
            read(page.markup);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}

void BM_MainContent(benchmark::State& state) {
    over_all_pages(state, [](const std::string& markup) {
        benchmark::DoNotOptimize(
            vornquist::extract_page(markup, "https://example.com/", vornquist::TextScope::MAIN_CONTENT)
                .text.data());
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
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) {
                throughput_[run.benchmark_name()] = found->second.value;
            }
        }
    }

    std::optional<double> throughput(const std::string& name) const {
        const auto found = throughput_.find(name);
        return found == throughput_.end() ? std::nullopt : std::optional<double>(found->second);
    }

private:
    std::map<std::string, double> throughput_;
};

}  // namespace

BENCHMARK(BM_MainContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibxmlSaxParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePageText)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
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
    if (main && parse) {
        std::printf(
            "\nMain content %.1f MB/s, libxml2 SAX parse %.1f MB/s: ratio %.2f (target at least 0.5)\n",
            *main / 1e6, *parse / 1e6, *main / *parse);
    }
    benchmark::Shutdown();
    return 0;
}
