#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's one door to Unicode. Text inside the program is UTF-8 in std::string; lengths and cuts
// count code points, never bytes. Everything here is built on ICU.
namespace vornquist::unicode {

// Full Unicode lower-casing (a character may become several, as "İ" does).
std::string lower(std::string_view text);

// The Unicode White_Space property: ASCII blanks and controls, no-break space, U+2028 and the like.
bool is_white_space(char32_t c);

// `text` without white space at both ends.
std::string_view trim(std::string_view text);

// Splits at every line boundary: LF, CR, CR LF, VT, FF, U+001C, U+001D, U+001E, U+0085, U+2028 and
// U+2029. The pieces keep everything else, white space included; a trailing boundary gives no empty
// last piece.
std::vector<std::string_view> split_lines(std::string_view text);

// Number of code points.
std::size_t length(std::string_view text);

// The first `count` code points of `text` (all of it when it is shorter).
std::string_view cut(std::string_view text, std::size_t count);

// Decodes the code point at `pos` and moves `pos` past it. An invalid or truncated sequence yields
// U+FFFD and moves one byte on, so a scan over any bytes always ends.
char32_t next(std::string_view text, std::size_t& pos);

// Appends `c` to `out` in UTF-8.
void append(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// Converts `bytes` from the named character set (an IANA or WHATWG label such as "ISO-8859-1",
// "shift_jis", "windows-1252") to UTF-8. Returns nothing when ICU does not know the label; bytes that
// do not fit the set become U+FFFD.
std::optional<std::string> decode(std::string_view bytes, std::string_view charset);

}  // namespace vornquist::unicode
