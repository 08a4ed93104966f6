/*
 * Feeds sitemap XML to SitemapReader and checks which addresses it hands over and what it reports
 * as wrong. Each test goes through read_sitemap, which feeds the text piece by piece, collects
 * what the callback receives, calls finish unless reading stopped early, and copies out problem().
 * Addresses received before a fault are kept alongside its message. The callback's return value
 * decides whether reading goes on.
 */
#include "extraction/sitemap_xml.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist {
namespace {

struct Read {
    std::vector<std::pair<SitemapKind, std::string>> entries;
    std::string problem;
};

// Reads `xml` in pieces of `piece_size` bytes, taking at most `wanted` entries.
Read read_sitemap(const std::string& xml, std::size_t piece_size = 1 << 16, std::size_t wanted = SIZE_MAX) {
    Read read;
    SitemapReader reader([&](SitemapKind kind, std::string address) {
        read.entries.emplace_back(kind, std::move(address));
        // The entry that reaches the limit is still stored: with wanted at 3, the third call adds
        // its entry and then returns false. A wanted of 0 would still take one.
        return read.entries.size() < wanted;
    });
    bool going = true;
    // piece_size must not be 0, or the loop would never advance. substr shortens the last piece to
    // what is left.
    for (std::size_t at = 0; going && at < xml.size(); at += piece_size) {
        going = reader.feed(std::string_view(xml).substr(at, piece_size));
    }
    // finish tells the reader that nothing follows, which is how a file cut short or an empty one
    // comes to be reported. It is left out once feed has returned false.
    if (going) {
        reader.finish();
    }
    read.problem = reader.problem();
    return read;
}

using Entries = std::vector<std::pair<SitemapKind, std::string>>;

// Holds addresses written in different ways: bare, with white space and an escaped ampersand, in
// CDATA, and beside an image:loc whose address must not be reported.
const std::string URLSET = R"(<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url><loc>https://example.com/</loc><lastmod>2026-01-01</lastmod></url>
  <url>
    <loc>
      https://example.com/products/pump?id=4&amp;colour=red
    </loc>
    <priority>0.8</priority>
  </url>
  <url><loc><![CDATA[https://example.com/a&b]]></loc></url>
  <url><image:image xmlns:image="http://www.google.com/schemas/sitemap-image/1.1"><image:loc>https://example.com/photo.jpg</image:loc></image:image><loc>https://example.com/with-image</loc></url>
</urlset>)";

TEST(SitemapReader, ReadsTheAddressesOfPagesInOrderWhateverThePieces) {
    const Entries expected = {{SitemapKind::pages, "https://example.com/"},
                              {SitemapKind::pages, "https://example.com/products/pump?id=4&colour=red"},
                              {SitemapKind::pages, "https://example.com/a&b"},
                              {SitemapKind::pages, "https://example.com/with-image"}};
    // Pieces of 1 byte and 7 bytes split tags, entity references and addresses between feeds; the
    // last size gives the whole text in one feed.
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{7}, URLSET.size()}) {
        SCOPED_TRACE(piece_size);
        const Read read = read_sitemap(URLSET, piece_size);
        EXPECT_EQ(read.entries, expected);
        EXPECT_EQ(read.problem, "");
    }
}

TEST(SitemapReader, Cases) {
    struct Case {
        std::string name;
        std::string xml;
        Entries entries;
        std::string problem;  // the start of it
    };
    // The loc too long exceeds MAX_SITEMAP_ADDRESS_BYTES by 15 bytes, the length of its beginning
    // up to the last slash. Like the stray and the empty loc it is skipped without a problem, and
    // the entry after it is read.
    const std::vector<Case> cases = {
        {"an index names sitemaps",
         "<sitemapindex "
         "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><sitemap><loc>https://e.test/a.xml.gz"
         "</loc></sitemap><sitemap><loc>https://e.test/b.xml</loc></sitemap></sitemapindex>",
         {{SitemapKind::index, "https://e.test/a.xml.gz"}, {SitemapKind::index, "https://e.test/b.xml"}},
         ""},
        {"without a namespace, and with a prefix",
         "<s:urlset "
         "xmlns:s=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><s:url><s:loc>https://e.test/x</s:loc>"
         "</s:url></s:urlset>",
         {{SitemapKind::pages, "https://e.test/x"}},
         ""},
        {"broken XML is read as far as it is well formed",
         "<urlset><url><loc>https://e.test/1</loc></url><url><loc>https://e.test/2</loc></"
         "url><url><loc>https://e"
         ".test/3</lo></url></urlset>",
         {{SitemapKind::pages, "https://e.test/1"}, {SitemapKind::pages, "https://e.test/2"}},
         "is not well-formed XML (line 1: "},
        {"a file cut short",
         "<urlset><url><loc>https://e.test/1</loc></url><url><loc>https://e.te",
         {{SitemapKind::pages, "https://e.test/1"}},
         "is not well-formed XML"},
        {"another root",
         "<rss><channel><link>https://e.test/</link></channel></rss>",
         {},
         "is not a sitemap (its root element is <rss>)"},
        {"not XML at all", "\x1f\x8b\x08binary", {}, "is not well-formed XML"},
        {"empty", "", {}, "is not well-formed XML"},
        {"loc outside an entry, empty loc, and a loc too long",
         "<urlset><loc>https://e.test/stray</loc><url><loc> </loc></url><url><loc>https://e.test/" +
             std::string(MAX_SITEMAP_ADDRESS_BYTES, 'a') +
             "</loc></url><url><loc>https://e.test/ok</loc></url></urlset>",
         {{SitemapKind::pages, "https://e.test/ok"}},
         ""},
        // An entity is never expanded: a billion laughs ends at the first reference.
        {"entities",
         "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "]><urlset><url><loc>https://e.test/1</loc></url><url><loc>https://e.test/&b;</loc></url></urlset>",
         {{SitemapKind::pages, "https://e.test/1"}},
         "is not well-formed XML"},
        {"an external entity is not loaded",
         "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY x SYSTEM "
         "\"file:///etc/passwd\">]><urlset><url><loc>"
         "https://e.test/&x;</loc></url></urlset>",
         {},
         "is not well-formed XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = read_sitemap(c.xml);
        EXPECT_EQ(read.entries, c.entries);
        EXPECT_TRUE(read.problem.starts_with(c.problem)) << read.problem;
        // An empty c.problem is a prefix of any message, so the check above would pass for a file
        // wrongly reported as broken; this one requires both to be empty or neither.
        EXPECT_EQ(c.problem.empty(), read.problem.empty()) << read.problem;
    }
}

TEST(SitemapReader, StopsWhenTheReceiverWantsNoMore) {
    std::string xml = "<urlset>";
    for (int i = 0; i < 1000; ++i) {
        xml += "<url><loc>https://e.test/" + std::to_string(i) + "</loc></url>";
    }
    xml += "</urlset>";
    // The root tag takes 8 bytes and each of the first entries 38, so the third ends at byte 122,
    // within the second piece of 64. Nothing after that piece is fed.
    const Read read = read_sitemap(xml, 64, 3);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries.back().second, "https://e.test/2");
    EXPECT_EQ(read.problem, "");  // stopping is not a fault of the file
}

}  // namespace
}  // namespace vornquist
