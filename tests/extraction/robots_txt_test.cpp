#include "extraction/robots_txt.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist {
namespace {

// The Robots Exclusion Protocol's own examples, read for the crawler each row names.
const std::string SIMPLE_EXAMPLE = R"(User-Agent: *
Disallow: *.gif$
Disallow: /example/
Allow: /publications/

User-Agent: foobot
Disallow:/
Allow:/example/page.html
Allow:/example/allowed.gif

User-Agent: barbot
User-Agent: bazbot
Disallow: /example/page.html

User-Agent: quxbot

EOF
)";

const std::string LONGEST_MATCH_EXAMPLE = R"(User-Agent: foobot
Allow: /example/page/
Disallow: /example/page/disallowed.gif
)";

struct RuleCase {
    std::string rules;
    std::string crawler;
    std::string path;
    bool allowed;
};

TEST(RobotsRules, TheProtocolsExamples) {
    const std::vector<RuleCase> cases = {
        // foobot may fetch the two pages its group allows and nothing else.
        {SIMPLE_EXAMPLE, "foobot", "/example/page.html", true},
        {SIMPLE_EXAMPLE, "foobot", "/example/allowed.gif", true},
        {SIMPLE_EXAMPLE, "foobot", "/publications/", false},
        {SIMPLE_EXAMPLE, "foobot", "/", false},
        // barbot and bazbot share a group, and "*" does not apply to them.
        {SIMPLE_EXAMPLE, "barbot", "/example/page.html", false},
        {SIMPLE_EXAMPLE, "bazbot", "/example/page.html", false},
        {SIMPLE_EXAMPLE, "barbot", "/example/other.gif", true},
        // quxbot's group is empty: everything is allowed.
        {SIMPLE_EXAMPLE, "quxbot", "/example/page.html", true},
        {SIMPLE_EXAMPLE, "QuxBot", "/example/x.gif", true},
        // Every other crawler gets the "*" group.
        {SIMPLE_EXAMPLE, "Vornquist", "/image.gif", false},
        {SIMPLE_EXAMPLE, "Vornquist", "/image.gif?size=2", true},  // "$": the path must end there
        {SIMPLE_EXAMPLE, "Vornquist", "/example/", false},
        {SIMPLE_EXAMPLE, "Vornquist", "/example/deeper/page", false},
        {SIMPLE_EXAMPLE, "Vornquist", "/publications/", true},
        {SIMPLE_EXAMPLE, "Vornquist", "/", true},
        // The longest match decides.
        {LONGEST_MATCH_EXAMPLE, "foobot", "/example/page/disallowed.gif", false},
        {LONGEST_MATCH_EXAMPLE, "foobot", "/example/page/", true},
        {LONGEST_MATCH_EXAMPLE, "foobot", "/example/page/other.gif", true},
        // Special characters: "*" anywhere, "$" at the end, "#" starts a comment.
        {"User-agent: *\nDisallow: /this/*/exactly\n", "a", "/this/path/exactly", false},
        {"User-agent: *\nDisallow: /this/*/exactly\n", "a", "/this/exactly", true},
        {"User-agent: *\nDisallow: /this/path/exactly$\n", "a", "/this/path/exactly", false},
        {"User-agent: *\nDisallow: /this/path/exactly$\n", "a", "/this/path/exactly/more", true},
        {"User-agent: *\nDisallow: / # comment in line\n", "a", "/anything", false},
        {"# comment on its own line\nUser-agent: *\nDisallow: /x\n", "a", "/x", false},
        // "*" and "$" meant literally are written percent-encoded in the rule.
        {"User-agent: *\nDisallow: /path/file-with-a-%2A.html\n", "a", "/path/file-with-a-*.html", false},
        {"User-agent: *\nDisallow: /path/foo-%24\n", "a", "/path/foo-$", false},
        {"User-agent: *\nDisallow: /path/foo-%24\n", "a", "/path/foo-", true},
        // Percent-encoding is compared in one form: unreserved characters decoded, non-ASCII encoded.
        {"User-agent: *\nDisallow: /foo/bar/%62%61%7A\n", "a", "/foo/bar/baz", false},
        {"User-agent: *\nDisallow: /foo/bar/ツ\n", "a", "/foo/bar/%E3%83%84", false},
        {"User-agent: *\nDisallow: /foo/bar/%e3%83%84\n", "a", "/foo/bar/ツ", false},
        {"User-agent: *\nDisallow: /foo/bar?baz=quz\n", "a", "/foo/bar?baz=quz", false},
        // Allow wins a tie of equal length.
        {"User-agent: *\nDisallow: /page\nAllow: /page\n", "a", "/page", true},
        {"User-agent: *\nAllow: /page\nDisallow: /page\n", "a", "/page", true},
        // robots.txt itself is always allowed.
        {"User-agent: *\nDisallow: /\n", "a", "/robots.txt", true},
        // An empty Disallow forbids nothing.
        {"User-agent: *\nDisallow:\n", "a", "/anything", true},
        // Groups for the same crawler are merged; the product token is its leading letters.
        {"User-agent: Vornquist/1.0\nDisallow: /a\n\nUser-agent: vornquist\nDisallow: /b\n", "Vornquist",
         "/b", false},
        {"User-agent: Vornquist/1.0\nDisallow: /a\n\nUser-agent: vornquist\nDisallow: /b\n", "Vornquist",
         "/a", false},
        // Rules before any user-agent line belong to no group.
        {"Disallow: /\nUser-agent: *\nDisallow: /x\n", "a", "/y", true},
        // Keys without regard to case, CR LF lines, a byte-order mark.
        {"\xEF\xBB\xBFUSER-AGENT: *\r\nDISALLOW: /Private\r\n", "a", "/Private/file", false},
        {"\xEF\xBB\xBFUSER-AGENT: *\r\nDISALLOW: /Private\r\n", "a", "/private/file", true},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.crawler + " " + c.path + " in\n" + c.rules);
        EXPECT_EQ(RobotsRules::parse(c.rules, c.crawler).allows_path(c.path), c.allowed);
    }
}

TEST(RobotsRules, AddressesAreJudgedByTheirPathAndQuery) {
    const RobotsRules rules = RobotsRules::parse("User-agent: *\nDisallow: /shop?\nDisallow: /*.pdf$\n", "a");
    EXPECT_TRUE(rules.allows("https://example.com/shop"));
    EXPECT_FALSE(rules.allows("https://example.com/shop?page=2"));
    EXPECT_FALSE(rules.allows("https://example.com/files/sheet.pdf"));
    EXPECT_TRUE(rules.allows("https://example.com"));  // an empty path is "/"
    EXPECT_FALSE(RobotsRules::disallow_all().allows("https://example.com/"));
    EXPECT_TRUE(RobotsRules::disallow_all().allows("https://example.com/robots.txt"));
    EXPECT_TRUE(RobotsRules::allow_all().allows("https://example.com/anything"));
}

TEST(RobotsRules, SitemapsAndCrawlDelay) {
    const RobotsRules rules = RobotsRules::parse(R"(Sitemap: https://example.com/sitemap_index.xml
User-agent: other
Crawl-delay: 60
User-agent: *
Crawl-delay: 2.5
Disallow: /cart
sitemap:https://cdn.example.com/products.xml.gz
)",
                                                 "Vornquist");
    EXPECT_EQ(rules.sitemaps(), (std::vector<std::string>{"https://example.com/sitemap_index.xml",
                                                          "https://cdn.example.com/products.xml.gz"}));
    ASSERT_TRUE(rules.crawl_delay());
    EXPECT_DOUBLE_EQ(*rules.crawl_delay(), 2.5);
    EXPECT_FALSE(RobotsRules::parse("User-agent: *\nCrawl-delay: soon\n", "a").crawl_delay());
    EXPECT_FALSE(RobotsRules::parse("User-agent: *\nCrawl-delay: -4\n", "a").crawl_delay());
}

TEST(RobotsRules, AnyBytesGiveSomeRules) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        binary.push_back(static_cast<char>((i * 37) % 256));
    }
    EXPECT_TRUE(RobotsRules::parse(binary, "Vornquist").allows_path("/page"));
    // A rule of a hundred thousand stars against a long path still ends.
    const std::string stars = "User-agent: *\nDisallow: /" + std::string(100'000, '*') + "z\n";
    EXPECT_TRUE(RobotsRules::parse(stars, "a").allows_path("/" + std::string(2000, 'a')));
    EXPECT_FALSE(RobotsRules::parse(stars, "a").allows_path("/" + std::string(2000, 'a') + "z"));
}

}  // namespace
}  // namespace vornquist
