/*
 * Pins down how decode_body picks an encoding from a body and its Content-Type value, and that its
 * result is UTF-8. A table covers the order of precedence together with byte-order marks, NULs and
 * broken sequences. Two further tests cover a declaration placed too late to count and arbitrary
 * bytes under good and malformed labels.
 */
#include "fetch/text_decoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.h"

namespace vornquist {
namespace {

struct DecodingCase {
    std::string name;
    std::string body;
    std::string content_type;
    std::string expected;
};

TEST(DecodeBody, FollowsHeaderThenMetaThenUtf8ThenWindows1252) {
    // The six bytes after the body tag are a Russian word in KOI8-R. They are not valid UTF-8, so
    // only the meta label yields the expected Cyrillic.
    const std::string meta_koi8 =
        "<html><head><meta charset=\"koi8-r\"></head><body>\xF0\xD2\xC9\xD7\xC5\xD4</body>";
    // Where precedence matters, the bytes read differently under each candidate: C3 A9 is one
    // character in UTF-8 but two in windows-1252. The cut-off sequence E2 82 must give two
    // replacement characters, one for each byte. Bodies containing NULs are built with an explicit
    // length, since a plain literal would stop at the first one.
    const std::vector<DecodingCase> cases = {
        {"header charset", "caf\xE9", "text/html; charset=ISO-8859-15", "caf\u00E9"},
        {"quoted header charset", "\x82\xA0", "text/html; charset=\"Shift_JIS\"", "\u3042"},
        {"header beats a valid UTF-8 reading", "\xC3\xA9", "text/html;charset=windows-1252", "\u00C3\u00A9"},
        {"Latin-1 label read as windows-1252", "\x80 \x93x\x94", "text/html; charset=latin1",
         "\u20AC \u201Cx\u201D"},
        {"header UTF-8 with broken bytes", "a\xE2\x82z", "text/html; charset=utf-8", "a\uFFFD\uFFFDz"},
        {"unknown header label falls to the meta charset", meta_koi8, "text/html; charset=no-such-set",
         "<html><head><meta charset=\"koi8-r\"></head><body>\u041F\u0440\u0438\u0432\u0435\u0442</body>"},
        {"meta http-equiv content type",
         "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=windows-1251'>\xEF\xF0\xE8",
         "text/html",
         "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=windows-1251'>\u043F\u0440\u0438"},
        {"unknown meta label falls to the next meta", "<meta charset=bogus><meta charset=iso-8859-7>\xE1", "",
         "<meta charset=bogus><meta charset=iso-8859-7>\u03B1"},
        {"meta inside a comment is ignored", "<!-- <meta charset=koi8-r> -->\xC3\xA9", "",
         "<!-- <meta charset=koi8-r> -->\u00E9"},
        {"meta charset utf-16 means UTF-8", "<meta charset=utf-16>\xC3\xA9", "",
         "<meta charset=utf-16>\u00E9"},
        {"valid UTF-8 without any declaration", "na\xC3\xAFve \xE2\x82\xAC", "text/html",
         "na\u00EFve \u20AC"},
        {"invalid UTF-8 without declaration is windows-1252", "\x93quoted\x94 caf\xE9", "text/html",
         "\u201Cquoted\u201D caf\u00E9"},
        {"UTF-16 byte-order mark", std::string("\xFF\xFEh\0i\0", 6), "text/html", "hi"},
        {"UTF-8 byte-order mark is dropped", "\xEF\xBB\xBFok", "", "ok"},
        {"NUL bytes stay as U+0000", std::string("a\0b", 3), "text/html", std::string("a\0b", 3)},
        {"empty body", "", "text/html; charset=utf-8", ""},
    };
    for (const DecodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_body(c.body, c.content_type), c.expected);
    }
}

TEST(DecodeBody, MetaDeclarationFarIntoTheDocumentIsNotSought) {
    // Were the label honoured, C3 A9 would become two KOI8-R characters; the expected single one
    // shows that the UTF-8 reading won.
    const std::string body = std::string(8000, ' ') + "<meta charset=koi8-r>\xC3\xA9";
    EXPECT_EQ(decode_body(body, ""), std::string(8000, ' ') + "<meta charset=koi8-r>\u00E9");
}

TEST(DecodeBody, AnyBytesUnderAnyLabelGiveValidUtf8) {
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) {
            // 37 is odd, so b * 37 modulo 256 takes each byte value exactly once per round, in
            // scattered order: 0, 37, 74 and so on. The next round starts at 11, which gives 768
            // bytes in all.
            bytes += static_cast<char>((b * 37 + round * 11) % 256);
        }
    }
    // The last two values are malformed: a charset with no name and a quote that never closes.
    for (const std::string content_type :
         {"", "text/html; charset=utf-8", "text/html; charset=shift_jis", "text/html; charset=utf-16le",
          "text/html; charset=iso-2022-jp", "text/html; charset=gb18030",
          "text/html; charset=", "charset=\""}) {
        SCOPED_TRACE(content_type);
        // Only validity is checked, as the decoded text differs from label to label.
        EXPECT_TRUE(unicode::is_valid_utf8(decode_body(bytes, content_type)));
    }
}

}  // namespace
}  // namespace vornquist
