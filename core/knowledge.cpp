#include "core/knowledge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "core/keyword_counter.h"
#include "core/sentences.h"
#include "core/text_scan.h"

namespace vornquist {

namespace {

using text_scan::BLOCK;

constexpr std::string_view SCHEMA_VERSION = "1.0";
constexpr std::string_view SOURCE_POLICY = "All facts are extracted from listed source pages.";

constexpr std::size_t MAX_LIST_SENTENCES = 30;
constexpr std::size_t MAX_KEYWORDS = 100;
constexpr std::size_t MIN_TOKEN_LENGTH = 3;

constexpr std::size_t LIST_COUNT = 4;
constexpr std::array<std::string_view, LIST_COUNT> LIST_NAMES = {"features", "specifications", "applications",
                                                                 "components"};

struct ListWord {
    std::string_view word;
    unsigned list;  // index into LIST_NAMES
};

constexpr std::array<ListWord, 20> LIST_WORDS = {{
    {"feature", 0},     {"benefit", 0}, {"includes", 0}, {"offers", 0},   {"specification", 1},
    {"voltage", 1},     {"size", 1},    {"weight", 1},   {"capacity", 1}, {"technical", 1},
    {"application", 2}, {"used", 2},    {"ideal", 2},    {"industry", 2}, {"suitable", 2},
    {"component", 3},   {"part", 3},    {"material", 3}, {"system", 3},   {"assembly", 3},
}};

// ---------------------------------------------------------------------------------------------------
// Lower case

// The two characters whose lower case holds ASCII letters although they are not ASCII themselves, in
// UTF-8, with their lower case: "İ" (U+0130) becomes "i" and a combining dot above, the Kelvin sign
// (U+212A) becomes "k". The tests check the list against the Unicode library for every code point.
constexpr std::string_view DOTTED_CAPITAL_I = "\xC4\xB0";
constexpr std::string_view DOTTED_CAPITAL_I_LOWER = "i\xCC\x87";
constexpr std::string_view KELVIN_SIGN = "\xE2\x84\xAA";
constexpr std::string_view KELVIN_SIGN_LOWER = "k";

// Where the lower case of a text stops lining up with the text: from `at` (an offset into the text) on,
// offsets into the lower case are `shift` bytes larger (or smaller) than those into the text.
struct Shift {
    std::size_t at;
    std::ptrdiff_t shift;
};

// Replaces `out` with the lower case of `text` as far as keyword tokens and sentence lists can tell, and
// `shifts` with the places where its length differs from that of the text, in text order. Tokens and
// lists look only at ASCII letters, digits and hyphens, and every other character merely ends a token. So
// ASCII capitals are lower-cased, the two non-ASCII characters whose lower case holds ASCII are replaced
// by it, and every other byte is kept as it is (a non-ASCII character stays non-ASCII, so it still ends
// a token). Tokens and list words found in the result are exactly those found in the full Unicode lower
// case, at a fraction of the cost. `out` ends in BLOCK zero bytes of padding.
void lower_for_matching(std::string_view text, std::string& out, std::vector<Shift>& shifts) {
    shifts.clear();
    // Each replacement grows by at most half of what it replaces.
    out.resize(text.size() + text.size() / 2 + BLOCK);
    char* written = out.data();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t plain = text_scan::lower_case_plain_prefix(text.substr(pos));
        text_scan::lower_ascii(text.data() + pos, plain, written);
        written += plain;
        pos += plain;
        if (pos == text.size()) {
            break;
        }
        // 0xC4 and 0xE2 are lead bytes, never continuation bytes, so a match is a whole character, as
        // decoding would find it.
        const std::string_view rest = text.substr(pos);
        std::string_view replaced = rest.substr(0, 1);
        std::string_view replacement = replaced;
        if (rest.starts_with(DOTTED_CAPITAL_I)) {
            replaced = DOTTED_CAPITAL_I;
            replacement = DOTTED_CAPITAL_I_LOWER;
        } else if (rest.starts_with(KELVIN_SIGN)) {
            replaced = KELVIN_SIGN;
            replacement = KELVIN_SIGN_LOWER;
        }
        std::memcpy(written, replacement.data(), replacement.size());
        written += replacement.size();
        pos += replaced.size();
        if (replacement.size() != replaced.size()) {
            shifts.push_back({pos, (written - out.data()) - static_cast<std::ptrdiff_t>(pos)});
        }
    }
    const auto size = static_cast<std::size_t>(written - out.data());
    std::memset(written, 0, BLOCK);
    out.resize(size + BLOCK);
}

// ---------------------------------------------------------------------------------------------------
// Keyword tokens and sentence lists

// The lists (bit i for LIST_NAMES[i]) whose words occur in `lowered`.
unsigned lists_in(std::string_view lowered) {
    unsigned found = 0;
    for (const ListWord& entry : LIST_WORDS) {
        if (lowered.find(entry.word) != std::string_view::npos) {
            found |= 1u << entry.list;
        }
    }
    return found;
}

// Where a sentence lies in the lower-cased text of its page, and the lists whose words occur in it.
struct SentenceSpan {
    std::size_t begin;
    std::size_t end;
    unsigned lists = 0;
};

// Adds the keyword tokens of lower-cased text that is followed by BLOCK bytes of zeros, and marks each
// sentence span with the lists whose words occur in it.
//
// A token is the longest run of ASCII letters, digits and hyphens that begins at a letter, three
// characters or more. Moving on by one character after a shorter run only ever finds shorter runs inside
// it, so each maximal run of such characters yields at most one token: the part from its first letter to
// its end.
//
// Every list word is made of four or more ASCII letters, so each place where one occurs in a sentence
// lies inside a token, and a token never reaches across the edge of a sentence (a sentence is bounded
// by white space, a line feed, ".", "!", "?" or the end of the text). So the lists of a sentence are
// those of its tokens, and the words are looked for once per distinct token rather than at every byte.
void add_tokens(std::string_view text, std::vector<SentenceSpan>& spans, KeywordCounter& counter) {
    const char* data = text.data();
    std::size_t span = 0;
    // Runs are found as the places where a block mask changes from one byte to the next. The zeros after
    // the text end the last run, in a block of their own when the text fills its last block.
    bool in_run = false;
    std::size_t begin = 0;
    for (std::size_t base = 0; base <= text.size(); base += BLOCK) {
        const std::uint64_t bits = text_scan::token_bytes(data + base);
        for (std::uint64_t changes = bits ^ ((bits << 1) | (in_run ? 1 : 0)); changes != 0;
             changes &= changes - 1) {
            const std::size_t at = base + static_cast<std::size_t>(text_scan::lowest_bit(changes));
            in_run = !in_run;
            if (in_run) {
                begin = at;
                continue;
            }
            // The run [begin, at) counts from its first letter.
            while (begin < at && !text_scan::is_letter(static_cast<unsigned char>(data[begin]))) {
                ++begin;
            }
            if (at - begin < MIN_TOKEN_LENGTH) {
                continue;
            }
            const unsigned lists = counter.add(std::string_view(data + begin, at - begin));
            if (lists != 0) {
                while (span < spans.size() && spans[span].end <= begin) {
                    ++span;
                }
                if (span < spans.size() && spans[span].begin <= begin) {
                    spans[span].lists |= lists;
                }
            }
        }
    }
}

Json image_entry(const ImageCandidate& image) {
    Json entry = Json::object();
    entry["url"] = image.url;
    entry["alt"] = image.alt;
    entry["page_url"] = image.page_url;
    return entry;
}

// The entry of `page`, with its keyword lists between its content and its images when `lists` holds
// them; the one place that writes a page as JSON.
Json entry_with_lists(const Page& page, std::span<Json> lists) {
    Json images = Json::array();
    for (const ImageCandidate& image : page.images) {
        images.push_back(image_entry(image));
    }
    Json entry = Json::object();
    entry.get_ref<Json::object_t&>().reserve(9);  // the nine members, without copies on growth
    entry["url"] = page.url;
    entry["title"] = page.title;
    entry["content"] = page.text;
    for (std::size_t list = 0; list < lists.size(); ++list) {
        entry[std::string(LIST_NAMES[list])] = std::move(lists[list]);
    }
    entry["images"] = std::move(images);
    entry["scraping_method"] = page.method;
    return entry;
}

// Builds page entries one page at a time and adds each page's keyword tokens to a counter. The scratch
// buffers are kept from page to page.
class EntryBuilder {
public:
    Json entry(const Page& page, KeywordCounter& counter) {
        const std::string_view text = page.text;
        page_sentences_.clear();
        split_sentences(text, page_sentences_);

        // Lower-case the text once, and find where each sentence lies in the lower case.
        lower_for_matching(text, lowered_, shifts_);
        spans_.clear();
        std::size_t next_shift = 0;
        std::ptrdiff_t shift = 0;
        const auto lowered_offset = [&](std::size_t offset) {
            for (; next_shift < shifts_.size() && shifts_[next_shift].at <= offset; ++next_shift) {
                shift = shifts_[next_shift].shift;
            }
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
        };
        for (const std::string_view sentence : page_sentences_) {
            const auto begin = static_cast<std::size_t>(sentence.data() - text.data());
            const std::size_t lowered_begin = lowered_offset(begin);
            spans_.push_back({lowered_begin, lowered_offset(begin + sentence.size())});
        }
        add_tokens(std::string_view(lowered_).substr(0, lowered_.size() - BLOCK), spans_, counter);

        std::array<Json, LIST_COUNT> lists;
        for (Json& list : lists) {
            list = Json::array();
        }
        for (std::size_t i = 0; i < page_sentences_.size(); ++i) {
            for (unsigned list = 0; list < LIST_COUNT; ++list) {
                if ((spans_[i].lists & (1u << list)) && lists[list].size() < MAX_LIST_SENTENCES) {
                    lists[list].push_back(std::string(page_sentences_[i]));
                }
            }
        }

        return entry_with_lists(page, lists);
    }

private:
    std::vector<std::string_view> page_sentences_;
    std::string lowered_;
    std::vector<Shift> shifts_;
    std::vector<SentenceSpan> spans_;
};

// A text that grows at its end and is cut back, kept in one block of memory from malloc. Once the block
// is large, the C library serves it straight from the system, and realloc then moves it by remapping its
// pages: growing neither copies the text nor touches its pages again, so the cost of a snapshot stays
// that of its new page even when the buffer has to grow.
class GrowingText {
public:
    GrowingText() = default;
    ~GrowingText() { std::free(data_); }
    GrowingText(const GrowingText&) = delete;
    GrowingText& operator=(const GrowingText&) = delete;

    void append(std::string_view piece) {
        if (piece.empty()) {
            return;
        }
        if (size_ + piece.size() > capacity_) {
            const std::size_t capacity = std::max(size_ + piece.size(), 2 * capacity_);
            void* grown = std::realloc(data_, capacity);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            data_ = static_cast<char*>(grown);
            capacity_ = capacity;
        }
        std::memcpy(data_ + size_, piece.data(), piece.size());
        size_ += piece.size();
    }

    void cut_to(std::size_t size) { size_ = std::min(size, size_); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Appends `,\n`, the indentation of a member of the document and `"name": `.
void append_document_member(std::string_view name, std::string& out) {
    out += ",\n";
    out.append(PRETTY_INDENT, ' ');
    append_json_string(name, out);
    out += ": ";
}

}  // namespace

Json page_entry(const Page& page) {
    return entry_with_lists(page, {});
}

Page page_from_entry(const Json& entry) {
    if (!entry.is_object()) {
        throw std::runtime_error("has a page that is " + std::string(entry.type_name()));
    }
    Page page{json_member<std::string>(entry, "url"), json_member<std::string>(entry, "title"),
              json_member<std::string>(entry, "content"), {},
              json_member<std::string>(entry, "scraping_method")};
    for (const Json& image : json_member_ref(entry, "images")) {
        page.images.push_back({json_member<std::string>(image, "url"), json_member<std::string>(image, "alt"),
                               json_member<std::string>(image, "page_url")});
    }
    return page;
}

Json knowledge_from(const std::vector<Page>& pages, const std::string& project_name) {
    KeywordCounter counter(&lists_in);
    EntryBuilder builder;
    Json entries = Json::array();
    entries.get_ref<Json::array_t&>().reserve(pages.size());
    for (const Page& page : pages) {
        entries.push_back(builder.entry(page, counter));
    }

    Json document = Json::object();
    // Room for the run status and the AI note that the pipeline adds later: a full vector would copy its
    // members when it grows (the keys are const), and `pages` holds every page text.
    document.get_ref<Json::object_t&>().reserve(7);
    document["schema_version"] = SCHEMA_VERSION;
    document["project"] = project_name;
    document["pages"] = std::move(entries);
    document["keywords"] = counter.most_frequent(MAX_KEYWORDS);
    document["source_policy"] = SOURCE_POLICY;
    return document;
}

// ---------------------------------------------------------------------------------------------------
// Snapshots

struct KnowledgeSnapshot::State {
    explicit State(const std::string& project_name) : counter(&lists_in, true) {
        // Everything up to the pages, as the pretty form of the document has it.
        piece = "{\n";
        piece.append(PRETTY_INDENT, ' ');
        append_json_string("schema_version", piece);
        piece += ": ";
        append_json_string(SCHEMA_VERSION, piece);
        append_document_member("project", piece);
        append_json_string(project_name, piece);
        append_document_member("pages", piece);
        piece += '[';
        text.append(piece);
        pages_end = text.size();
    }

    // Appends the entry of `page` after the entries so far, and counts its keywords.
    void add(const Page& page) {
        piece = page_count == 0 ? "\n" : ",\n";
        piece.append(2 * PRETTY_INDENT, ' ');
        append_pretty_json(builder.entry(page, counter), 2, piece);
        counter.rank_page(MAX_KEYWORDS);
        text.cut_to(pages_end);
        text.append(piece);
        pages_end = text.size();
        ++page_count;
    }

    // Replaces whatever follows the entries with the end of the `pages` array, the keywords and the
    // source policy.
    void finish() {
        piece.clear();
        if (page_count > 0) {
            piece += '\n';
            piece.append(PRETTY_INDENT, ' ');
        }
        piece += ']';
        append_document_member("keywords", piece);
        append_pretty_json(Json(counter.ranking()), 1, piece);
        append_document_member("source_policy", piece);
        append_json_string(SOURCE_POLICY, piece);
        piece += "\n}";
        text.cut_to(pages_end);
        text.append(piece);
    }

    KeywordCounter counter;
    EntryBuilder builder;
    std::string piece;  // the part being written, before it joins `text`
    // The head of the document and the pretty entries of all pages so far, and after them the rest of
    // the last snapshot. The one buffer serves every snapshot of the run: it grows by the new page alone,
    // so a snapshot neither copies the pages before it nor asks the system for a fresh block of memory.
    GrowingText text;
    std::size_t pages_end = 0;  // where the entries end
    std::size_t page_count = 0;
};

KnowledgeSnapshot::KnowledgeSnapshot(std::string project_name) : project_name_(std::move(project_name)) {}

KnowledgeSnapshot::~KnowledgeSnapshot() = default;
KnowledgeSnapshot::KnowledgeSnapshot(KnowledgeSnapshot&&) noexcept = default;
KnowledgeSnapshot& KnowledgeSnapshot::operator=(KnowledgeSnapshot&&) noexcept = default;

std::string_view KnowledgeSnapshot::pretty_json_of(const std::vector<Page>& pages) {
    try {
        if (!state_ || pages.size() < state_->page_count) {
            state_ = std::make_unique<State>(project_name_);
        }
        while (state_->page_count < pages.size()) {
            state_->add(pages[state_->page_count]);
        }
        state_->finish();
    } catch (...) {
        // A page half added would leave its tokens counted without its entry; the next call starts over
        // from the first page instead.
        state_.reset();
        throw;
    }
    return state_->text.view();
}

}  // namespace vornquist
