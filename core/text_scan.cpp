/*
 * Finds or changes bytes one at a time: the block scans collect a test's answers in a bit mask,
 * and the prefix scans count bytes until the test first fails.
 */
#include "core/text_scan.h"

namespace vornquist::text_scan::plain {

namespace {

// Reads exactly BLOCK bytes, so that many must be readable. Hits at bytes 0 and 3 give the mask 9.
template <typename Test>
std::uint64_t block_mask(const char* bytes, Test test) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) {
        if (test(static_cast<unsigned char>(bytes[i]))) {
            // The one is 64 bits wide because `i` reaches 63.
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

}  // namespace

std::uint64_t cut_candidates(const char* bytes) {
    return block_mask(bytes, is_cut_candidate);
}

std::uint64_t token_bytes(const char* bytes) {
    return block_mask(bytes, is_token_byte);
}

std::size_t ascii_prefix(std::string_view text) {
    return run_end(text, 0, is_ascii);
}

std::size_t lower_case_plain_prefix(std::string_view text) {
    return run_end(text, 0, is_lower_case_plain);
}

void lower_ascii(const char* from, std::size_t size, char* to) {
    for (std::size_t i = 0; i < size; ++i) {
        to[i] = lower_ascii_byte(static_cast<unsigned char>(from[i]));
    }
}

std::size_t json_plain_prefix(std::string_view text) {
    return run_end(text, 0, is_json_plain);
}

}  // namespace vornquist::text_scan::plain
