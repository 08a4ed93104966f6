#include "app/terminal_text.h"

#include "core/unicode.h"

namespace vornquist {

namespace {

bool is_control(char32_t c) {
    return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string terminal_text(std::string_view text, Escapes escapes) {
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // Invalid sequences come out of the decoder as U+FFFD, one byte at a time.
        const char32_t c = unicode::next(text, pos);
        if (!is_control(c)) {
            unicode::append(out, c);
            continue;
        }
        out += escapes == Escapes::json ? "\\u00" : "\\x";
        out += HEX[(c >> 4) & 0xF];
        out += HEX[c & 0xF];
    }
    return out;
}

}  // namespace vornquist
