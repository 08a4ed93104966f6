/*
 * Pins how the unicode helpers treat UTF-8 strings, with awkward characters given as raw bytes so
 * that no editor can change them. The cases are independent calls that share no state. Between
 * them they cover case mapping, trimming, line splitting, counting by code point, repair of
 * invalid bytes and conversion from other charsets.
 */
#include "core/unicode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist::unicode {
namespace {

TEST(Unicode, LowerIsFullCaseMapping) {
    EXPECT_EQ(lower("ABC def"), "abc def");
    EXPECT_EQ(lower("ÄÖÜ ÉCOLE"), "äöü école");
    // U+0130 lower-cases to "i" followed by a combining dot: one character becomes two.
    EXPECT_EQ(lower("\xC4\xB0"), "i\xCC\x87");
    // The Kelvin sign lower-cases to an ASCII k.
    EXPECT_EQ(lower("\xE2\x84\xAA"), "k");
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("  \t\n text \r\n"), "text");
    EXPECT_EQ(trim("\xC2\xA0no-break\xC2\xA0"), "no-break");           // U+00A0
    EXPECT_EQ(trim("\xE3\x80\x80ideographic\xE2\x80\xA8"), "ideographic");  // U+3000, U+2028
    EXPECT_EQ(trim("\xE2\x80\x8Bzero width"), "\xE2\x80\x8Bzero width");   // U+200B is not white space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
}

TEST(Unicode, SplitLinesAtEveryLineBoundary) {
    // The \r\n between c and d is one boundary; taken as two, it would leave an empty line between
    // them.
    const std::string text =
        "a\nb\rc\r\nd\ve\ff\x1cg\x1dh\x1ei\xC2\x85j\xE2\x80\xA8k\xE2\x80\xA9l\n";
    const std::vector<std::string_view> expected = {"a", "b", "c", "d", "e", "f",
                                                    "g", "h", "i", "j", "k", "l"};
    EXPECT_EQ(split_lines(text), expected);
    // Empty lines between boundaries are kept; trailing boundary adds none.
    EXPECT_EQ(split_lines("x\n\n y \n"), (std::vector<std::string_view>{"x", "", " y "}));
    EXPECT_TRUE(split_lines("").empty());
}

TEST(Unicode, LengthAndCutCountCodePoints) {
    const std::string text = "aé€😀";  // 1, 2, 3 and 4 bytes
    EXPECT_EQ(length(text), 4u);
    // Three code points are 1 + 2 + 3 = 6 bytes here; a cut counted in bytes would end after é.
    EXPECT_EQ(cut(text, 3), "aé€");
    EXPECT_EQ(cut(text, 10), text);
    EXPECT_EQ(cut(text, 0), "");
}

TEST(Unicode, InvalidBytesAreDetectedAndReplaced) {
    EXPECT_TRUE(is_valid_utf8("plain ünïcödé \xEF\xBF\xBD"));
    // In order: a byte that no sequence uses, a two-byte sequence cut short, an overlong slash, a
    // surrogate, a value above U+10FFFF, and a three-byte sequence cut short.
    const std::vector<std::string> invalid = {
        "\xFF", "abc\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
    };
    for (const std::string& bytes : invalid) {
        EXPECT_FALSE(is_valid_utf8(bytes)) << bytes;
        EXPECT_TRUE(is_valid_utf8(make_valid_utf8(bytes))) << bytes;
    }
    // The literals are split because b is a hex digit and would otherwise join the escape before
    // it.
    EXPECT_EQ(make_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Unicode, DecodeConvertsKnownCharsets) {
    EXPECT_EQ(decode("caf\xE9", "windows-1252"), "café");
    EXPECT_EQ(decode("\x80", "windows-1252"), "€");
    EXPECT_EQ(decode("caf\xE9", "ISO-8859-1"), "café");
    EXPECT_EQ(decode("\x93\xfa\x96\x7b", "shift_jis"), "日本");
    // An unknown charset is reported by an empty optional, not by handing the bytes back.
    EXPECT_FALSE(decode("abc", "no-such-charset").has_value());
}

}  // namespace
}  // namespace vornquist::unicode
