#include "core/sentences.h"

#include <array>
#include <cstdint>

#include "core/text_scan.h"
#include "core/unicode.h"

namespace vornquist {

namespace {

// A sentence must be longer than 20 code points.
constexpr std::size_t MIN_SENTENCE_LENGTH = 21;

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
    if (text.size() >= 4 * count || text_scan::ascii_prefix(text) == text.size()) {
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

}  // namespace

// A separator is a run of white space that directly follows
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
    for (; base + text_scan::BLOCK <= text.size(); base += text_scan::BLOCK) {
        for (std::uint64_t mask = text_scan::cut_candidates(text.data() + base); mask != 0;
             mask &= mask - 1) {
            consider(base + static_cast<std::size_t>(text_scan::lowest_bit(mask)));
        }
    }
    for (; base < text.size(); ++base) {
        if (text_scan::is_cut_candidate(static_cast<unsigned char>(text[base]))) {
            consider(base);
        }
    }
    keep_sentence(text.substr(piece_start), out);
}

std::vector<std::string> sentences(const std::string& text) {
    std::vector<std::string_view> views;
    split_sentences(text, views);
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace vornquist
