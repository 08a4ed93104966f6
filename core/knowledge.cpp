#include "core/knowledge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/unicode.h"

namespace vornquist {

namespace {

constexpr std::string_view SCHEMA_VERSION = "1.0";
constexpr std::string_view SOURCE_POLICY = "All facts are extracted from listed source pages.";

// A sentence must be longer than 20 code points.
constexpr std::size_t MIN_SENTENCE_LENGTH = 21;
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
    {"feature", 0},       {"benefit", 0},     {"includes", 0},    {"offers", 0},
    {"specification", 1}, {"voltage", 1},     {"size", 1},        {"weight", 1},
    {"capacity", 1},      {"technical", 1},   {"application", 2}, {"used", 2},
    {"ideal", 2},         {"industry", 2},    {"suitable", 2},    {"component", 3},
    {"part", 3},          {"material", 3},    {"system", 3},      {"assembly", 3},
}};

constexpr std::array<std::string_view, 11> STOP_WORDS = {"and",  "are",  "for",  "our",  "the", "was",
                                                         "from", "that", "this", "with", "your"};

// Byte classes for the hot loops. Only ASCII bytes are classified; a byte of 0x80 or above starts (or
// continues) a multi-byte sequence and is decoded properly.
enum ByteClass : std::uint8_t {
    ORDINARY = 0,
    WHITE_SPACE = 1,
    TERMINAL = 2,  // ".", "!" or "?"
    NON_ASCII = 3,
};

struct Tables {
    std::array<std::uint8_t, 256> byte_class{};
    // Bit i is set when LIST_WORDS[i] starts with the two bytes (first | second << 8). Every word is at
    // least four bytes long, so each position of a sentence needs one lookup to rule almost all words out.
    std::array<std::uint32_t, 65536> words_by_prefix{};
    std::array<std::uint32_t, LIST_COUNT> words_of_list{};

    Tables() {
        for (unsigned b = 0; b < 256; ++b) {
            if (b >= 0x80) {
                byte_class[b] = NON_ASCII;
            } else if (unicode::is_white_space(b)) {
                byte_class[b] = WHITE_SPACE;
            } else if (b == '.' || b == '!' || b == '?') {
                byte_class[b] = TERMINAL;
            }
        }
        for (std::size_t i = 0; i < LIST_WORDS.size(); ++i) {
            const std::string_view word = LIST_WORDS[i].word;
            const auto key = static_cast<unsigned char>(word[0]) | static_cast<unsigned char>(word[1]) << 8;
            words_by_prefix[key] |= 1u << i;
            words_of_list[LIST_WORDS[i].list] |= 1u << i;
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

bool is_white_space(char32_t c) {
    return c < 0x80 ? tables().byte_class[c] == WHITE_SPACE : unicode::is_white_space(c);
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte;
    }
    return unicode::next(text, pos);
}

// Whether `text` holds at least `count` code points, without walking all of a long text.
bool has_at_least(std::string_view text, std::size_t count) {
    if (text.size() < count) {
        return false;
    }
    // A code point takes at most four bytes (a stray byte counts as one code point of its own).
    if (text.size() >= 4 * count) {
        return true;
    }
    std::size_t found = 0;
    for (std::size_t pos = 0; pos < text.size() && found < count; ++found) {
        unicode::next(text, pos);
    }
    return found >= count;
}

void keep_sentence(std::string_view piece, std::vector<std::string_view>& out) {
    piece = unicode::trim(piece);
    if (has_at_least(piece, MIN_SENTENCE_LENGTH)) {
        out.push_back(piece);
    }
}

// The sentences of `text` as views into it. A piece ends at a run of white space that directly follows
// ".", "!" or "?", or at a run of line feeds. Cutting at a whole run of white space that contains a line
// feed gives the same sentences as cutting at the line feeds alone, since what lies between them is white
// space that trimming removes.
void split_sentences(std::string_view text, std::vector<std::string_view>& out) {
    const auto& byte_class = tables().byte_class;
    std::size_t piece_start = 0;
    bool after_terminal = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        const std::uint8_t kind = byte_class[byte];
        if (kind == ORDINARY || kind == TERMINAL) {
            after_terminal = kind == TERMINAL;
            ++pos;
            continue;
        }
        const std::size_t run_start = pos;
        const char32_t c = next_code_point(text, pos);
        if (!is_white_space(c)) {
            after_terminal = false;
            continue;
        }
        bool line_feed = c == '\n';
        while (pos < text.size()) {
            std::size_t after = pos;
            const char32_t d = next_code_point(text, after);
            if (!is_white_space(d)) {
                break;
            }
            line_feed = line_feed || d == '\n';
            pos = after;
        }
        if (after_terminal || line_feed) {
            keep_sentence(text.substr(piece_start, run_start - piece_start), out);
            piece_start = pos;
        }
        after_terminal = false;
    }
    keep_sentence(text.substr(piece_start), out);
}

// Lower-cases text one code point at a time, remembering the lower case of each non-ASCII code point.
// The result equals unicode::lower() except for the choice between "σ" and "ς" for a capital sigma, the
// one mapping that looks at neighbouring letters. Both are non-ASCII, and the sentence lists and keyword
// tokens look only at ASCII letters, digits and hyphens, so this changes nothing they find. Characters such
// as "İ" (to "i" and a combining dot) and the Kelvin sign (to "k") still lower-case into ASCII here.
class LowerCaser {
public:
    // Replaces `out` with the lower case of `text`; returns whether `text` was all ASCII, in which case the
    // lower case has the same byte offsets as the text.
    bool lower(std::string_view text, std::string& out) {
        out.clear();
        out.reserve(text.size());
        bool ascii = true;
        std::size_t pos = 0;
        while (pos < text.size()) {
            const auto byte = static_cast<unsigned char>(text[pos]);
            if (byte < 0x80) {
                out.push_back(static_cast<char>(static_cast<unsigned>(byte - 'A') < 26u ? byte + ('a' - 'A') : byte));
                ++pos;
                continue;
            }
            ascii = false;
            const std::size_t start = pos;
            const char32_t c = unicode::next(text, pos);
            auto found = cache_.find(c);
            if (found == cache_.end()) {
                std::string encoded;
                unicode::append(encoded, c);
                found = cache_.emplace(c, unicode::lower(encoded)).first;
            }
            // A stray byte stays as it is, as the JSON writer will mend it anyway.
            if (pos - start == 1) {
                out.push_back(text[start]);
            } else {
                out += found->second;
            }
        }
        return ascii;
    }

private:
    std::unordered_map<char32_t, std::string> cache_;
};

// The lists (bit i for LIST_NAMES[i]) among `wanted` whose words occur in `lowered`.
unsigned matching_lists(std::string_view lowered, unsigned wanted) {
    const Tables& t = tables();
    std::uint32_t words = 0;
    for (unsigned list = 0; list < LIST_COUNT; ++list) {
        if (wanted & (1u << list)) {
            words |= t.words_of_list[list];
        }
    }
    unsigned found = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(lowered.data());
    for (std::size_t i = 0; i + 1 < lowered.size() && words != 0; ++i) {
        std::uint32_t candidates = t.words_by_prefix[bytes[i] | bytes[i + 1] << 8] & words;
        while (candidates != 0) {
            const int index = __builtin_ctz(candidates);
            candidates &= candidates - 1;
            const ListWord& entry = LIST_WORDS[static_cast<std::size_t>(index)];
            if (lowered.substr(i, entry.word.size()) == entry.word) {
                found |= 1u << entry.list;
                // One word is enough for a list; stop looking for the others.
                words &= ~t.words_of_list[entry.list];
                candidates &= words;
            }
        }
    }
    return found;
}

bool is_stop_word(std::string_view token) {
    if (token.size() > 4) {
        return false;
    }
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), token) != STOP_WORDS.end();
}

// Counts keyword tokens over a whole run and ranks them by count, then by first occurrence. Tokens are
// copied once, when first seen; an open-addressing table keeps the per-token cost to a hash and a compare,
// since every snapshot counts the tokens of all pages so far.
class KeywordCounter {
public:
    KeywordCounter() : slots_(1024, 0) {}

    void add(std::string_view token) {
        const std::uint64_t hash = hash_of(token);
        std::size_t slot = hash & (slots_.size() - 1);
        while (slots_[slot] != 0) {
            Entry& entry = entries_[slots_[slot] - 1];
            if (entry.hash == hash && key(entry) == token) {
                ++entry.count;
                return;
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        entries_.push_back({hash, keys_.size(), token.size(), 1});
        keys_.append(token);
        slots_[slot] = entries_.size();
        if (entries_.size() * 2 > slots_.size()) {
            grow();
        }
    }

    std::vector<std::string> most_frequent(std::size_t limit) const {
        // Entries stand in order of first occurrence, so the index breaks ties.
        std::vector<std::size_t> order(entries_.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        const std::size_t kept = std::min(limit, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                          [this](std::size_t a, std::size_t b) {
                              if (entries_[a].count != entries_[b].count) {
                                  return entries_[a].count > entries_[b].count;
                              }
                              return a < b;
                          });
        std::vector<std::string> words;
        words.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            words.emplace_back(key(entries_[order[i]]));
        }
        return words;
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::size_t offset;
        std::size_t length;
        std::size_t count;
    };

    static std::uint64_t hash_of(std::string_view token) {
        std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ token.size();
        std::size_t i = 0;
        for (; i + 8 <= token.size(); i += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, token.data() + i, 8);
            hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 32;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, token.data() + i, token.size() - i);
        hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
        return hash ^ (hash >> 29);
    }

    std::string_view key(const Entry& entry) const {
        return std::string_view(keys_).substr(entry.offset, entry.length);
    }

    void grow() {
        std::vector<std::size_t> larger(slots_.size() * 2, 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t slot = entries_[i].hash & (larger.size() - 1);
            while (larger[slot] != 0) {
                slot = (slot + 1) & (larger.size() - 1);
            }
            larger[slot] = i + 1;
        }
        slots_ = std::move(larger);
    }

    std::vector<Entry> entries_;   // in order of first occurrence
    std::string keys_;             // every distinct token, one after the other
    std::vector<std::size_t> slots_;  // index + 1 into entries_, 0 when free
};

bool is_token_byte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
}

// Adds the keyword tokens of lower-cased text. A token is the longest run of ASCII letters, digits and
// hyphens that begins at a letter, three characters or more. Scanning on by one character after a shorter
// run only ever finds shorter runs inside it, so each maximal run of such characters yields at most one
// token: the part from its first letter to its end.
void add_tokens(std::string_view lowered, KeywordCounter& counter) {
    const std::size_t size = lowered.size();
    std::size_t pos = 0;
    while (pos < size) {
        if (!is_token_byte(static_cast<unsigned char>(lowered[pos]))) {
            ++pos;
            continue;
        }
        std::size_t letter = size;
        std::size_t end = pos;
        for (; end < size && is_token_byte(static_cast<unsigned char>(lowered[end])); ++end) {
            if (letter == size && lowered[end] >= 'a' && lowered[end] <= 'z') {
                letter = end;
            }
        }
        if (letter != size && end - letter >= MIN_TOKEN_LENGTH) {
            const std::string_view token = lowered.substr(letter, end - letter);
            if (!is_stop_word(token)) {
                counter.add(token);
            }
        }
        pos = end;
    }
}

Json image_entry(const ImageCandidate& image) {
    Json entry = Json::object();
    entry["url"] = image.url;
    entry["alt"] = image.alt;
    entry["page_url"] = image.page_url;
    return entry;
}

}  // namespace

std::vector<std::string> sentences(const std::string& text) {
    std::vector<std::string_view> views;
    split_sentences(text, views);
    return std::vector<std::string>(views.begin(), views.end());
}

Json knowledge_from(const std::vector<Page>& pages, const std::string& project_name) {
    LowerCaser lower_caser;
    KeywordCounter counter;
    std::string lowered_text;
    std::string lowered_sentence;
    std::vector<std::string_view> page_sentences;

    Json entries = Json::array();
    entries.get_ref<Json::array_t&>().reserve(pages.size());
    for (const Page& page : pages) {
        page_sentences.clear();
        split_sentences(page.text, page_sentences);
        const bool ascii = lower_caser.lower(page.text, lowered_text);
        add_tokens(lowered_text, counter);

        std::array<Json, LIST_COUNT> lists;
        for (Json& list : lists) {
            list = Json::array();
        }
        unsigned open_lists = (1u << LIST_COUNT) - 1;
        for (const std::string_view sentence : page_sentences) {
            if (open_lists == 0) {
                break;
            }
            std::string_view lowered;
            if (ascii) {
                // All-ASCII text lowers byte for byte, so the sentence sits at the same offsets.
                lowered = std::string_view(lowered_text)
                              .substr(static_cast<std::size_t>(sentence.data() - page.text.data()),
                                      sentence.size());
            } else {
                lower_caser.lower(sentence, lowered_sentence);
                lowered = lowered_sentence;
            }
            const unsigned found = matching_lists(lowered, open_lists);
            for (unsigned list = 0; list < LIST_COUNT; ++list) {
                if (found & (1u << list)) {
                    lists[list].push_back(std::string(sentence));
                    if (lists[list].size() == MAX_LIST_SENTENCES) {
                        open_lists &= ~(1u << list);
                    }
                }
            }
        }

        Json images = Json::array();
        for (const ImageCandidate& image : page.images) {
            images.push_back(image_entry(image));
        }

        Json entry = Json::object();
        entry["url"] = page.url;
        entry["title"] = page.title;
        entry["content"] = page.text;
        for (std::size_t list = 0; list < LIST_COUNT; ++list) {
            entry[std::string(LIST_NAMES[list])] = std::move(lists[list]);
        }
        entry["images"] = std::move(images);
        entry["scraping_method"] = page.method;
        entries.push_back(std::move(entry));
    }

    Json document = Json::object();
    document["schema_version"] = SCHEMA_VERSION;
    document["project"] = project_name;
    document["pages"] = std::move(entries);
    document["keywords"] = counter.most_frequent(MAX_KEYWORDS);
    document["source_policy"] = SOURCE_POLICY;
    return document;
}

std::string pretty_json(const Json& value) {
    // Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes rather than failing
    // the whole file.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vornquist
