#include "core/knowledge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    {"feature", 0},     {"benefit", 0}, {"includes", 0}, {"offers", 0},   {"specification", 1},
    {"voltage", 1},     {"size", 1},    {"weight", 1},   {"capacity", 1}, {"technical", 1},
    {"application", 2}, {"used", 2},    {"ideal", 2},    {"industry", 2}, {"suitable", 2},
    {"component", 3},   {"part", 3},    {"material", 3}, {"system", 3},   {"assembly", 3},
}};

constexpr std::array<std::string_view, 11> STOP_WORDS = {"and",  "are",  "for",  "our",  "the", "was",
                                                         "from", "that", "this", "with", "your"};

// ---------------------------------------------------------------------------------------------------
// Byte scans. Every snapshot reads all page texts several times over, so the scans look at 16 bytes at a
// time where the processor allows it (SSE2 is part of every x86-64 processor); the plain loops say what
// each scan finds and serve elsewhere.

// The scans work on blocks of this many bytes; bit i of a block mask stands for byte i of the block.
constexpr std::size_t BLOCK = 64;

bool is_cut_candidate(unsigned char byte) {
    return byte == '.' || byte == '!' || byte == '?' || byte == '\n';
}

// A letter, digit or hyphen of lower-cased text: the characters of keyword tokens.
[[maybe_unused]] bool is_token_byte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
}

bool is_letter(unsigned char byte) {
    return byte >= 'a' && byte <= 'z';
}

#if defined(__SSE2__)

__m128i load16(const char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

__m128i equal(__m128i v, char c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

// The bytes from `low` to `high`. The compares are signed, so bytes of 0x80 and above, being negative,
// never fall into an ASCII range.
__m128i between(__m128i v, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
}

std::uint64_t mask_of(__m128i hits, int part) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hits))) << (16 * part);
}

// The block mask of the cut candidates among the 64 bytes at `bytes`.
std::uint64_t cut_candidates(const char* bytes) {
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = load16(bytes + 16 * part);
        mask |= mask_of(_mm_or_si128(_mm_or_si128(equal(v, '.'), equal(v, '!')),
                                     _mm_or_si128(equal(v, '?'), equal(v, '\n'))),
                        part);
    }
    return mask;
}

// The block mask of the token bytes among the 64 bytes at `bytes`.
std::uint64_t token_bytes(const char* bytes) {
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = load16(bytes + 16 * part);
        mask |= mask_of(_mm_or_si128(_mm_or_si128(between(v, 'a', 'z'), between(v, '0', '9')), equal(v, '-')),
                        part);
    }
    return mask;
}

// The number of ASCII bytes at the start of `text`.
std::size_t ascii_prefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        const int high = _mm_movemask_epi8(load16(text.data() + i));
        if (high != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        }
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
    }
    return i;
}

// The number of bytes at the start of `text` before the first 0xC4 or 0xE2, the lead bytes of the two
// non-ASCII characters whose lower case holds ASCII letters.
std::size_t lower_case_plain_prefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = load16(text.data() + i);
        const int mask = _mm_movemask_epi8(_mm_or_si128(equal(v, '\xC4'), equal(v, '\xE2')));
        if (mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
    while (i < text.size() && text[i] != '\xC4' && text[i] != '\xE2') {
        ++i;
    }
    return i;
}

// Writes `size` bytes from `from` to `to`, ASCII capitals in lower case, every other byte as it is.
void lower_ascii(const char* from, std::size_t size, char* to) {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i v = load16(from + i);
        const __m128i lower = _mm_or_si128(v, _mm_and_si128(between(v, 'A', 'Z'), _mm_set1_epi8(0x20)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), lower);
    }
    for (; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(from[i]);
        to[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
    }
}

// The number of ASCII bytes at the start of `text` that a JSON string takes as they are: neither control
// characters, the quotation mark nor the backslash.
std::size_t json_plain_prefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = load16(text.data() + i);
        // Bytes of 0x80 and above carry their own high bit into the mask.
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(v, between(v, 0, 0x1F)), _mm_or_si128(equal(v, '"'), equal(v, '\\')));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') {
            break;
        }
    }
    return i;
}

#else

template <typename Test>
std::uint64_t block_mask(const char* bytes, Test test) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) {
        if (test(static_cast<unsigned char>(bytes[i]))) {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

std::uint64_t cut_candidates(const char* bytes) {
    return block_mask(bytes, is_cut_candidate);
}

std::uint64_t token_bytes(const char* bytes) {
    return block_mask(bytes, is_token_byte);
}

std::size_t ascii_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
    }
    return i;
}

std::size_t lower_case_plain_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\xC4' && text[i] != '\xE2') {
        ++i;
    }
    return i;
}

void lower_ascii(const char* from, std::size_t size, char* to) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(from[i]);
        to[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
    }
}

std::size_t json_plain_prefix(std::string_view text) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') {
            break;
        }
    }
    return i;
}

#endif

int lowest_bit(std::uint64_t mask) {
    return __builtin_ctzll(mask);
}

std::uint64_t load8(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// ---------------------------------------------------------------------------------------------------
// Sentences

struct WhiteSpaceTable {
    std::array<bool, 128> ascii{};
    WhiteSpaceTable() {
        for (char32_t c = 0; c < 128; ++c) {
            ascii[c] = unicode::is_white_space(c);
        }
    }
};

bool is_ascii_white_space(unsigned char byte) {
    static const WhiteSpaceTable table;
    return byte < 0x80 && table.ascii[byte];
}

// Whether the code point at `pos` is white space.
bool white_space_at(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        return is_ascii_white_space(byte);
    }
    return unicode::is_white_space(unicode::next(text, pos));
}

// `piece` without white space at both ends; ASCII ends are settled without decoding.
std::string_view trim_white_space(std::string_view piece) {
    while (!piece.empty() && is_ascii_white_space(static_cast<unsigned char>(piece.front()))) {
        piece.remove_prefix(1);
    }
    while (!piece.empty() && is_ascii_white_space(static_cast<unsigned char>(piece.back()))) {
        piece.remove_suffix(1);
    }
    if (!piece.empty() && (static_cast<unsigned char>(piece.front()) >= 0x80 ||
                           static_cast<unsigned char>(piece.back()) >= 0x80)) {
        return unicode::trim(piece);
    }
    return piece;
}

// Whether `text` holds at least `count` code points, without walking all of a long text.
bool has_at_least(std::string_view text, std::size_t count) {
    if (text.size() < count) {
        return false;
    }
    // A code point takes at most four bytes (a stray byte counts as one code point of its own), and ASCII
    // text has one code point per byte.
    if (text.size() >= 4 * count || ascii_prefix(text) == text.size()) {
        return true;
    }
    std::size_t found = 0;
    for (std::size_t pos = 0; pos < text.size() && found < count; ++found) {
        unicode::next(text, pos);
    }
    return found >= count;
}

void keep_sentence(std::string_view piece, std::vector<std::string_view>& out) {
    piece = trim_white_space(piece);
    if (has_at_least(piece, MIN_SENTENCE_LENGTH)) {
        out.push_back(piece);
    }
}

// The sentences of `text` as views into it. A separator is a run of white space that directly follows
// ".", "!" or "?", or a run of line feeds. Cutting right after such a terminal and at every single line
// feed instead gives the same sentences: the pieces differ only by white space at their ends, which
// trimming removes, and by pieces of white space alone, which are too short to keep. So the scan only
// has to stop at the four bytes, never at every blank.
void split_sentences(std::string_view text, std::vector<std::string_view>& out) {
    std::size_t piece_start = 0;
    const auto consider = [&](std::size_t pos) {
        if (text[pos] == '\n') {
            keep_sentence(text.substr(piece_start, pos - piece_start), out);
            piece_start = pos + 1;
        } else if (pos + 1 < text.size() && white_space_at(text, pos + 1)) {
            keep_sentence(text.substr(piece_start, pos + 1 - piece_start), out);
            piece_start = pos + 1;
        }
    };
    std::size_t base = 0;
    for (; base + BLOCK <= text.size(); base += BLOCK) {
        for (std::uint64_t mask = cut_candidates(text.data() + base); mask != 0; mask &= mask - 1) {
            consider(base + static_cast<std::size_t>(lowest_bit(mask)));
        }
    }
    for (; base < text.size(); ++base) {
        if (is_cut_candidate(static_cast<unsigned char>(text[base]))) {
            consider(base);
        }
    }
    keep_sentence(text.substr(piece_start), out);
}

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
        const std::size_t plain = lower_case_plain_prefix(text.substr(pos));
        lower_ascii(text.data() + pos, plain, written);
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

bool is_stop_word(std::string_view token) {
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), token) != STOP_WORDS.end();
}

// Counts keyword tokens over a whole run and ranks them by count, then by first occurrence. A token is
// copied once, when first seen; after that it costs a hash and a compare of eight-byte words. Each
// distinct token also keeps the sentence lists whose words it contains, found once, when it is first
// seen.
//
// A counter that keeps a running ranking also notes which tokens each page touched, so that the ranking
// can follow the run page by page (see rank_page).
class KeywordCounter {
public:
    explicit KeywordCounter(bool running_ranking = false)
        : slots_(4096, 0), running_ranking_(running_ranking) {}

    // Counts `token` and returns the lists (bit i for LIST_NAMES[i]) whose words occur in it. At least
    // eight readable bytes must follow the start of `token` (the padding of the lower-cased text), so
    // that its head can be read as one word.
    unsigned add(std::string_view token) {
        const std::uint64_t head = head_of(token);
        const std::uint64_t hash = hash_of(token, head);
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (slots_[slot] != 0) {
            Entry& entry = entries_[slots_[slot] - 1];
            if (entry.hash == hash && entry.length == token.size() && entry.head == head &&
                (token.size() <= 8 ||
                 std::memcmp(keys_.data() + entry.offset + 8, token.data() + 8, token.size() - 8) == 0)) {
                ++entry.count;
                if (running_ranking_ && entry.page != page_) {
                    entry.page = page_;
                    touched_.push_back(slots_[slot] - 1);
                }
                return entry.lists;
            }
            slot = (slot + 1) & mask;
        }
        const unsigned lists = lists_in(token);
        entries_.push_back(
            {hash, head, keys_.size(), token.size(), 1, lists, is_stop_word(token), page_, false});
        keys_.append(token);
        slots_[slot] = entries_.size();
        if (running_ranking_) {
            touched_.push_back(entries_.size() - 1);
        }
        if (entries_.size() * 2 > slots_.size()) {
            grow();
        }
        return lists;
    }

    // The first `limit` tokens that are not stop words, ranked over everything counted so far.
    std::vector<std::string> most_frequent(std::size_t limit) const {
        std::vector<std::size_t> order;
        order.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!entries_[i].stop_word) {
                order.push_back(i);
            }
        }
        order.resize(sort_first(order, limit));
        return words_of(order);
    }

    // Ends a page of a counter with a running ranking: the ranking of the first `limit` tokens takes in
    // the counts of the page. Counts only ever grow, so a token that the page did not touch keeps behind
    // every token that was ranked ahead of it; the new first `limit` are therefore among the old ones
    // and the tokens of this page, and the rest of the run need not be looked at.
    void rank_page(std::size_t limit) {
        for (const std::size_t index : touched_) {
            Entry& entry = entries_[index];
            if (!entry.stop_word && !entry.ranked) {
                entry.ranked = true;
                ranking_.push_back(index);
            }
        }
        touched_.clear();
        ++page_;
        const std::size_t kept = sort_first(ranking_, limit);
        for (std::size_t i = kept; i < ranking_.size(); ++i) {
            entries_[ranking_[i]].ranked = false;
        }
        ranking_.resize(kept);
    }

    // The running ranking as it stood after the last rank_page.
    std::vector<std::string> ranking() const { return words_of(ranking_); }

private:
    struct Entry {
        std::uint64_t hash;
        std::uint64_t head;  // the first eight bytes, zero-filled
        std::size_t offset;  // into keys_
        std::size_t length;
        std::size_t count;
        unsigned lists;
        bool stop_word;    // counted like any token, but never ranked
        std::size_t page;  // the last page that counted it, for a running ranking
        bool ranked;       // in ranking_
    };

    // Moves the first `limit` of `order` to its front, in ranking order, and returns how many that is:
    // the higher count first, then the earlier first occurrence (entries stand in that order, so the
    // index breaks ties).
    std::size_t sort_first(std::vector<std::size_t>& order, std::size_t limit) const {
        const std::size_t kept = std::min(limit, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                          [this](std::size_t a, std::size_t b) {
                              if (entries_[a].count != entries_[b].count) {
                                  return entries_[a].count > entries_[b].count;
                              }
                              return a < b;
                          });
        return kept;
    }

    std::vector<std::string> words_of(const std::vector<std::size_t>& order) const {
        std::vector<std::string> words;
        words.reserve(order.size());
        for (const std::size_t index : order) {
            words.emplace_back(keys_, entries_[index].offset, entries_[index].length);
        }
        return words;
    }

    // Reads past the end of a short token into what follows it; those bytes are masked off.
    static std::uint64_t head_of(std::string_view token) {
        const std::uint64_t word = load8(token.data());
        return token.size() >= 8 ? word : word & ((std::uint64_t{1} << (8 * token.size())) - 1);
    }

    static std::uint64_t hash_of(std::string_view token, std::uint64_t head) {
        std::uint64_t hash = (head ^ token.size()) * 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 8; i < token.size(); i += 8) {
            std::uint64_t word = load8(token.data() + i);
            if (token.size() - i < 8) {
                word &= (std::uint64_t{1} << (8 * (token.size() - i))) - 1;
            }
            hash = (hash ^ (hash >> 29) ^ word) * 0xFF51AFD7ED558CCDull;
        }
        return hash ^ (hash >> 32);
    }

    void grow() {
        std::vector<std::size_t> larger(slots_.size() * 2, 0);
        const std::size_t mask = larger.size() - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t slot = entries_[i].hash & mask;
            while (larger[slot] != 0) {
                slot = (slot + 1) & mask;
            }
            larger[slot] = i + 1;
        }
        slots_ = std::move(larger);
    }

    std::vector<Entry> entries_;      // in order of first occurrence
    std::string keys_;                // every distinct token, one after the other
    std::vector<std::size_t> slots_;  // index + 1 into entries_, 0 when free

    bool running_ranking_;
    std::size_t page_ = 0;              // the number of the page being counted
    std::vector<std::size_t> touched_;  // the entries that this page counted, each once
    std::vector<std::size_t> ranking_;  // the first entries, in ranking order
};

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
        const std::uint64_t bits = token_bytes(data + base);
        for (std::uint64_t changes = bits ^ ((bits << 1) | (in_run ? 1 : 0)); changes != 0;
             changes &= changes - 1) {
            const std::size_t at = base + static_cast<std::size_t>(lowest_bit(changes));
            in_run = !in_run;
            if (in_run) {
                begin = at;
                continue;
            }
            // The run [begin, at) counts from its first letter.
            while (begin < at && !is_letter(static_cast<unsigned char>(data[begin]))) {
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

constexpr std::size_t INDENT = 2;

// The reference form of a single value; used for numbers, booleans and null, and for text that is not
// valid UTF-8, whose bad bytes become U+FFFD instead of failing the whole file.
std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The length of the well-formed UTF-8 sequence that begins at `at` (a byte of 0x80 or above) and ends
// before `end`, or 0 when there is none: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* at, const unsigned char* end) {
    const auto left = end - at;
    const auto follows = [&](std::ptrdiff_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < left && at[i] >= low && at[i] <= high;
    };
    const unsigned char lead = at[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        return follows(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool second = lead == 0xE0   ? follows(1, 0xA0)
                            : lead == 0xED ? follows(1, 0x80, 0x9F)
                                           : follows(1);
        return second && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second = lead == 0xF0   ? follows(1, 0x90)
                            : lead == 0xF4 ? follows(1, 0x80, 0x8F)
                                           : follows(1);
        return second && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

void append_escape(unsigned char byte, std::string& out) {
    static constexpr std::string_view HEX = "0123456789abcdef";
    switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
    }
}

}  // namespace

// This is byte for byte what the JSON library writes (the tests hold the two side by side); doing it here
// copies the long stretches that need no escape whole, which makes the snapshot after each page several
// times faster.
void append_json_string(std::string_view text, std::string& out) {
    const std::size_t start = out.size();
    out += '"';
    std::size_t copied = 0;  // the text before this is in `out` already
    std::size_t pos = 0;
    while ((pos += json_plain_prefix(text.substr(pos))) < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out.append(text.data() + copied, pos - copied);
            append_escape(byte, out);
            copied = ++pos;
            continue;
        }
        // A run of non-ASCII characters, which are written as they are. Text with bytes that are not UTF-8
        // is rare; the JSON library writes it, with U+FFFD in their place.
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = bytes + text.size();
        do {
            const unsigned char* at = bytes + pos;
            // Two-byte characters (Latin letters with marks, Greek, Cyrillic, ...) are the common case.
            if (at[0] >= 0xC2 && at[0] <= 0xDF && at + 1 < end && (at[1] & 0xC0) == 0x80) {
                pos += 2;
                continue;
            }
            const std::size_t length = utf8_sequence_length(at, end);
            if (length == 0) {
                out.resize(start);
                out += dump_compact(Json(text));
                return;
            }
            pos += length;
        } while (pos < text.size() && bytes[pos] >= 0x80);
    }
    out.append(text.data() + copied, text.size() - copied);
    out += '"';
}

namespace {

// About the length of the pretty form: exact for text without escapes, with a little room for those.
// Reserving it up front spares the writer the copies of a growing buffer, which for a snapshot of
// several megabytes cost more than the writing itself.
std::size_t pretty_size_estimate(const Json& value) {
    std::size_t size = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending = {{&value, 0}};  // value and depth
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        size += INDENT * depth + 2;  // indentation, and a comma and line feed
        if (item->is_string()) {
            size += item->get_ref<const std::string&>().size() + 2;
        } else if (item->is_object()) {
            size += INDENT * depth + 3;  // the brackets and the closing line
            for (const auto& [key, member] : item->get_ref<const Json::object_t&>()) {
                size += key.size() + 4;
                pending.emplace_back(&member, depth + 1);
            }
        } else if (item->is_array()) {
            size += INDENT * depth + 3;
            for (const Json& element : item->get_ref<const Json::array_t&>()) {
                pending.emplace_back(&element, depth + 1);
            }
        } else {
            size += 24;
        }
    }
    return size + size / 64;
}

Json image_entry(const ImageCandidate& image) {
    Json entry = Json::object();
    entry["url"] = image.url;
    entry["alt"] = image.alt;
    entry["page_url"] = image.page_url;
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

        Json images = Json::array();
        for (const ImageCandidate& image : page.images) {
            images.push_back(image_entry(image));
        }

        Json entry = Json::object();
        entry.get_ref<Json::object_t&>().reserve(9);  // the nine members, without copies on growth
        entry["url"] = page.url;
        entry["title"] = page.title;
        entry["content"] = page.text;
        for (std::size_t list = 0; list < LIST_COUNT; ++list) {
            entry[std::string(LIST_NAMES[list])] = std::move(lists[list]);
        }
        entry["images"] = std::move(images);
        entry["scraping_method"] = page.method;
        return entry;
    }

private:
    std::vector<std::string_view> page_sentences_;
    std::string lowered_;
    std::vector<Shift> shifts_;
    std::vector<SentenceSpan> spans_;
};

// Appends the pretty form of `value` to `out` as if it stood `depth` levels deep: nested lines are
// indented from there, and the first line is not indented at all (its place is the caller's). The same
// bytes as value.dump(2, ' ', false, replace) at depth 0, written without recursion and with the faster
// string writer above.
void append_pretty(const Json& value, std::size_t depth, std::string& out) {
    // The containers being written, each with the index of its next member or element.
    struct Open {
        const Json* container;
        std::size_t next;
    };
    std::vector<Open> open;

    const auto begin_value = [&](const Json& item) {
        if ((item.is_object() || item.is_array()) && !item.empty()) {
            out += item.is_object() ? '{' : '[';
            open.push_back({&item, 0});
        } else if (item.is_string()) {
            append_json_string(std::string_view(item.get_ref<const std::string&>()), out);
        } else {
            out += dump_compact(item);
        }
    };

    begin_value(value);
    while (!open.empty()) {
        const Json& container = *open.back().container;
        const std::size_t index = open.back().next++;
        if (index == container.size()) {
            out += '\n';
            out.append(INDENT * (depth + open.size() - 1), ' ');
            out += container.is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        out += index == 0 ? "\n" : ",\n";
        out.append(INDENT * (depth + open.size()), ' ');
        if (container.is_object()) {
            const auto& member =
                *(container.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(index));
            append_json_string(std::string_view(member.first), out);
            out += ": ";
            begin_value(member.second);
        } else {
            begin_value(container[index]);
        }
    }
}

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
    out.append(INDENT, ' ');
    append_json_string(name, out);
    out += ": ";
}

}  // namespace

std::vector<std::string> sentences(const std::string& text) {
    std::vector<std::string_view> views;
    split_sentences(text, views);
    return std::vector<std::string>(views.begin(), views.end());
}

Json knowledge_from(const std::vector<Page>& pages, const std::string& project_name) {
    KeywordCounter counter;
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

std::string pretty_json(const Json& value) {
    std::string out;
    out.reserve(pretty_size_estimate(value));
    append_pretty(value, 0, out);
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Snapshots

struct KnowledgeSnapshot::State {
    explicit State(const std::string& project_name) : counter(true) {
        // Everything up to the pages, as the pretty form of the document has it.
        piece = "{\n";
        piece.append(INDENT, ' ');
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
        piece.append(2 * INDENT, ' ');
        append_pretty(builder.entry(page, counter), 2, piece);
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
            piece.append(INDENT, ' ');
        }
        piece += ']';
        append_document_member("keywords", piece);
        append_pretty(Json(counter.ranking()), 1, piece);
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
