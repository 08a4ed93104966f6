#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Byte scans over page text. Every snapshot reads all page texts several times over, so the scans look at
// 16 bytes at a time where the processor allows it (SSE2 is part of every x86-64 processor). The forms in
// `plain` say byte by byte what each scan finds; they are always compiled, serve where SSE2 is missing,
// and are what the tests hold the fast forms against.
//
// The fast forms are defined here, in the header, because they run once per 64 bytes of every text and a
// call that cannot be inlined would cost about as much as the scan.
namespace vornquist::text_scan {

// The block scans work on this many bytes; bit i of a block mask stands for byte i of the block.
inline constexpr std::size_t BLOCK = 64;

// ".", "!", "?" or a line feed: where a sentence may end.
inline bool is_cut_candidate(unsigned char byte) {
    return byte == '.' || byte == '!' || byte == '?' || byte == '\n';
}

// A letter, digit or hyphen of lower-cased text: the characters of keyword tokens.
inline bool is_token_byte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
}

inline bool is_letter(unsigned char byte) {
    return byte >= 'a' && byte <= 'z';
}

inline bool is_ascii(unsigned char byte) {
    return byte < 0x80;
}

// Neither 0xC4 nor 0xE2, the lead bytes of the two non-ASCII characters whose lower case holds ASCII
// letters.
inline bool is_lower_case_plain(unsigned char byte) {
    return byte != 0xC4 && byte != 0xE2;
}

// An ASCII byte that a JSON string takes as it is: neither a control character, the quotation mark nor
// the backslash.
inline bool is_json_plain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

inline char lower_ascii_byte(unsigned char byte) {
    return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
}

// The end of the run of bytes from `from` on that pass `test`.
template <typename Test>
std::size_t run_end(std::string_view text, std::size_t from, Test test) {
    while (from < text.size() && test(static_cast<unsigned char>(text[from]))) {
        ++from;
    }
    return from;
}

// The index of the lowest set bit of a block mask that is not zero.
inline int lowest_bit(std::uint64_t mask) {
    return __builtin_ctzll(mask);
}

// The eight bytes at `bytes` as one word, in memory order.
inline std::uint64_t load8(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

namespace plain {

// The block mask of the cut candidates among the BLOCK bytes at `bytes`.
std::uint64_t cut_candidates(const char* bytes);

// The block mask of the token bytes among the BLOCK bytes at `bytes`.
std::uint64_t token_bytes(const char* bytes);

// The number of ASCII bytes at the start of `text`.
std::size_t ascii_prefix(std::string_view text);

// The number of bytes at the start of `text` before the first 0xC4 or 0xE2, the lead bytes of the two
// non-ASCII characters whose lower case holds ASCII letters.
std::size_t lower_case_plain_prefix(std::string_view text);

// Writes `size` bytes from `from` to `to`, ASCII capitals in lower case, every other byte as it is.
void lower_ascii(const char* from, std::size_t size, char* to);

// The number of ASCII bytes at the start of `text` that a JSON string takes as they are: neither control
// characters, the quotation mark nor the backslash.
std::size_t json_plain_prefix(std::string_view text);

}  // namespace plain

#if defined(__SSE2__)

namespace sse2 {

inline __m128i load16(const char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

inline __m128i equal(__m128i v, char c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

// The bytes from `low` to `high`. The compares are signed, so bytes of 0x80 and above, being negative,
// never fall into an ASCII range.
inline __m128i between(__m128i v, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
}

inline std::uint64_t mask_of(__m128i hits, int part) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hits))) << (16 * part);
}

// The offset of the first byte that `hits` marks, or 16 when none.
inline std::size_t first_hit(__m128i hits) {
    const int mask = _mm_movemask_epi8(hits);
    return mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
}

}  // namespace sse2

inline std::uint64_t cut_candidates(const char* bytes) {
    using namespace sse2;
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = load16(bytes + 16 * part);
        mask |= mask_of(_mm_or_si128(_mm_or_si128(equal(v, '.'), equal(v, '!')),
                                     _mm_or_si128(equal(v, '?'), equal(v, '\n'))),
                        part);
    }
    return mask;
}

inline std::uint64_t token_bytes(const char* bytes) {
    using namespace sse2;
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = load16(bytes + 16 * part);
        mask |= mask_of(_mm_or_si128(_mm_or_si128(between(v, 'a', 'z'), between(v, '0', '9')), equal(v, '-')),
                        part);
    }
    return mask;
}

inline std::size_t ascii_prefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        // Every byte of 0x80 and above carries its own high bit into the mask.
        if (const std::size_t hit = sse2::first_hit(sse2::load16(text.data() + i)); hit < 16) {
            return i + hit;
        }
    }
    return run_end(text, i, is_ascii);
}

inline std::size_t lower_case_plain_prefix(std::string_view text) {
    using namespace sse2;
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = load16(text.data() + i);
        if (const std::size_t hit = first_hit(_mm_or_si128(equal(v, '\xC4'), equal(v, '\xE2'))); hit < 16) {
            return i + hit;
        }
    }
    return run_end(text, i, is_lower_case_plain);
}

inline void lower_ascii(const char* from, std::size_t size, char* to) {
    using namespace sse2;
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i v = load16(from + i);
        const __m128i lower = _mm_or_si128(v, _mm_and_si128(between(v, 'A', 'Z'), _mm_set1_epi8(0x20)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), lower);
    }
    for (; i < size; ++i) {
        to[i] = lower_ascii_byte(static_cast<unsigned char>(from[i]));
    }
}

inline std::size_t json_plain_prefix(std::string_view text) {
    using namespace sse2;
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = load16(text.data() + i);
        // Bytes of 0x80 and above carry their own high bit into the mask.
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(v, between(v, 0, 0x1F)), _mm_or_si128(equal(v, '"'), equal(v, '\\')));
        if (const std::size_t hit = first_hit(hits); hit < 16) {
            return i + hit;
        }
    }
    return run_end(text, i, is_json_plain);
}

#else

using plain::ascii_prefix;
using plain::cut_candidates;
using plain::json_plain_prefix;
using plain::lower_ascii;
using plain::lower_case_plain_prefix;
using plain::token_bytes;

#endif

// `text` with its ASCII capitals in lower case, every other byte as it is.
inline std::string lowered_ascii(std::string_view text) {
    std::string out(text.size(), '\0');
    lower_ascii(text.data(), text.size(), out.data());
    return out;
}

}  // namespace vornquist::text_scan
