/*
 * Checks how addresses are taken apart, put together, resolved against a base and classified by
 * file extension. Splitting comes first because its parts, some of them optional, have to carry
 * enough to rebuild the input exactly. The larger tests are tables of input and expected output,
 * and each row names its input on failure, so a new rule usually needs just one more row.
 */
#include "core/url.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist {
namespace {

TEST(Url, SplitAndJoinRoundTrip) {
    const std::vector<std::string> addresses = {
        "http://user@Example.com:8080/a/b;p?q=1#frag",
        "https://example.com",
        "//example.com/path",
        "example.com/path?x",
        "mailto:someone@example.com",
        "/only/path",
        "?query-only",
        "#fragment-only",
        "",
        "http://h/ a path with spaces/ünïcode?q=ä b#f g",
    };
    // The round trip is exact, so splitting may not change the case of the host, escape blanks or
    // turn a missing part into an empty one.
    for (const std::string& address : addresses) {
        EXPECT_EQ(join_url(split_url(address)), address);
    }
    const UrlParts parts = split_url("http://user@Example.com:8080/a/b;p?q=1#frag");
    EXPECT_EQ(parts.scheme, "http");
    EXPECT_EQ(parts.authority, "user@Example.com:8080");
    EXPECT_EQ(parts.path, "/a/b;p");
    EXPECT_EQ(parts.query, "q=1");
    EXPECT_EQ(parts.fragment, "frag");
    // Without "//" the text that looks like a host is no authority: all of it lands in the path,
    // and the missing parts stay unset.
    const UrlParts bare = split_url("example.com/x");
    EXPECT_FALSE(bare.scheme.has_value());
    EXPECT_FALSE(bare.authority.has_value());
    EXPECT_EQ(bare.path, "example.com/x");
}

TEST(Url, UnmatchedBracketInAuthorityIsRefused) {
    EXPECT_THROW(split_url("http://[::1/path"), std::invalid_argument);
    EXPECT_THROW(split_url("http://host]/"), std::invalid_argument);
    EXPECT_NO_THROW(split_url("http://[::1]:8080/path"));
    // Brackets outside the authority are ordinary characters.
    EXPECT_NO_THROW(split_url("http://host/a[b"));
}

// The normal and abnormal examples of RFC 3986, section 5.4, with the base "http://a/b/c/d;p?q".
TEST(Url, ResolvesReferencesByTheGenericRules) {
    struct Case {
        std::string reference;
        std::string expected;
    };
    // A relative path replaces what follows the last slash of the base: "../g" takes /b/c/ back to
    // /b/ and gives /b/g. Surplus ".." steps stop at the root. An empty reference keeps the base
    // query, while "?y" replaces it, and dots inside a query or fragment are left alone.
    const std::vector<Case> cases = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // Real pages: blanks and non-ASCII stay as written.
        {"my file.html", "http://a/b/c/my file.html"},
        {"/ünï/cödé?ä=ö", "http://a/ünï/cödé?ä=ö"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_url("http://a/b/c/d;p?q", c.reference), c.expected) << c.reference;
    }
    // A base with a host but no path still needs a slash before the reference, or host and name
    // would run together as "ag".
    EXPECT_EQ(resolve_url("http://a", "g"), "http://a/g");
}

TEST(Url, AddressExtension) {
    struct Case {
        std::string url;
        std::string extension;
    };
    // Only the last non-empty path segment counts, and its parameters are cut off first:
    // "report.pdf;jsessionid=1" gives .pdf, but "a;v=1.pdf" gives nothing because its dot lies in
    // the parameter. In "a.pdf;v=1/page" the last segment is "page". A leading dot, a trailing dot
    // and a dot in the host make no extension.
    const std::vector<Case> cases = {
        {"https://h/files/report.pdf", ".pdf"},
        {"https://h/files/REPORT.PDF", ".pdf"},
        {"https://h/files/report.pdf/", ".pdf"},
        {"https://h/files/report.pdf//", ".pdf"},
        {"https://h/files/report.pdf?download=1#page=2", ".pdf"},
        {"https://h/files/report.pdf;jsessionid=1", ".pdf"},
        {"ftp://h/a.pdf;type=i", ".pdf"},
        {"FILE:///srv/clip.mp4;v=2", ".mp4"},
        {"report.pdf;v=2", ".pdf"},
        {"https://h/a;v=1.pdf", ""},
        {"https://h/a.pdf;v=1/page", ""},
        {"https://h/files/report.pdf/.", ".pdf"},
        {"https://h/archive.tar.gz", ".gz"},
        {"https://h/.hidden", ""},
        {"https://h/trailing.", ""},
        {"https://h/", ""},
        {"https://h", ""},
        {"https://h.pdf", ""},
        {"example.com/brochure.docx", ".docx"},
        {"https://h/a.b/page", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(address_extension(c.url), c.extension) << c.url;
    }
    EXPECT_TRUE(is_media_address("https://h/v/clip.MOV"));
    EXPECT_FALSE(is_media_address("https://h/page.html"));
}

}  // namespace
}  // namespace vornquist
