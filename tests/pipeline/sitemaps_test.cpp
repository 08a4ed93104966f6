// Maps that start from the site's sitemaps: what they add to the walk from the homepage, and the bounds
// that keep a hostile site's sitemaps from holding the run.
#include "pipeline/sitemaps.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/run.h"
#include "fetch/fetcher.h"
#include "pipeline/mapping.h"
#include "tests/support/browser_absent.h"
#include "tests/support/hostile_server.h"
#include "tests/support/recording.h"
#include "tests/support/site.h"

namespace vornquist {
namespace {

using testing::a;
using testing::gzipped;
using testing::html_page;
using testing::LogLines;
using testing::Site;

// The browser tiers have tests of their own; here they fail at once, as without a browser.
const auto* const BROWSER_ABSENT = ::testing::AddGlobalTestEnvironment(new testing::BrowserAbsent);

// Addresses are inserted unescaped, so one with an "&" or "<" would make the XML malformed. An
// empty list gives a valid file without entries. The changefreq element gives the reader something
// beside loc to pass over.
std::string urlset(const std::vector<std::string>& addresses) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const std::string& address : addresses) {
        xml += "  <url><loc>" + address + "</loc><changefreq>weekly</changefreq></url>\n";
    }
    return xml + "</urlset>\n";
}

// Like urlset, this inserts the addresses as they are. It writes no XML declaration, which is
// optional in XML 1.0.
std::string sitemap_index(const std::vector<std::string>& files) {
    std::string xml = "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    for (const std::string& file : files) {
        xml += "<sitemap><loc>" + file + "</loc></sitemap>";
    }
    return xml + "</sitemapindex>";
}

// Serves `body` as a file of `type`, gzipped as a .gz file is (no Content-Encoding) when `zip`.
void serve(Site& site, const std::string& path, const std::string& body, bool zip = false) {
    // The body is compressed once, when the route is set up, and the handler owns the result, so
    // the caller's strings may go away. Only the content type tells the client about the gzip, so
    // undoing it is left to the sitemap reader.
    site.route(
        path, [body = zip ? gzipped(body) : body, zip](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, zip ? "application/gzip" : "application/xml");
        });
}

struct Mapped {
    CategoryMap map;
    std::vector<std::string> addresses;  // every address of the map, in map order
    std::vector<std::string> lines;
};

// Each call is a run of its own, with a new fetcher, stop signal and log, so two maps of one site
// can be compared. What persists between calls is the site's count of hits.
Mapped map_of(const Site& site, bool sitemap, RobotsFiles* robots = nullptr) {
    LogLines log;
    Fetcher fetcher(log.sink());
    // With the usual pause between requests to one host, the case that reads 1,000 files would
    // take many minutes.
    fetcher.minimum_interval = std::chrono::duration<double>(0);
    StopSignal stop;
    Mapped mapped;
    mapped.map = crawl(site.url("/"), fetcher, log.sink(), stop, {}, {.sitemap = sitemap, .robots = robots});
    // Flattening keeps the order of the categories and of the addresses within each, which the
    // tests on order rely on.
    for (const auto& [category, addresses] : mapped.map) {
        mapped.addresses.insert(mapped.addresses.end(), addresses.begin(), addresses.end());
    }
    mapped.lines = log.lines;
    return mapped;
}

// The whole string must match, so a log line with a different count or address is not found.
bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A shop whose menu a script builds: the product pages are linked from nowhere in the markup, and only
// its gzipped sitemap index leads to them.
class ScriptMenuShop : public ::testing::Test {
protected:
    void SetUp() override {
        // The script holds link markup inside a string. A walk that runs no scripts must not take
        // it for a link, which leaves /about as the one real link here.
        site_.page("/", html_page("Acme", a("/about") + R"(<script>
            for (const n of [1, 2, 3]) document.write('<a href="/catalogue/pump-' + n + '">Pump ' + n + '</a>');
            </script>)"));
        site_.page("/about", html_page("About Acme", a("/")));
        // These pages exist so that a fetch would succeed and be counted; the test below can then
        // show that they were listed without being fetched.
        for (int n = 1; n <= 3; ++n) {
            site_.page("/catalogue/pump-" + std::to_string(n), html_page("Pump " + std::to_string(n)));
        }
        // The index has a name other than /sitemap.xml, so this line is what leads to it.
        site_.page("/robots.txt",
                   "User-agent: *\nDisallow:\nSitemap: " + site_.url("/sitemap_index.xml.gz") + "\n");
        serve(site_, "/sitemap_index.xml.gz",
              sitemap_index({site_.url("/sitemaps/products.xml.gz"), site_.url("/sitemaps/pages.xml")}),
              true);
        // Six entries come down to four addresses: pump-2 is listed twice, the one on another host
        // is dropped, the trailing slash and the fragment are removed, and the manual is kept as
        // media rather than as a page.
        serve(site_, "/sitemaps/products.xml.gz",
              urlset({site_.url("/catalogue/pump-2"), site_.url("/catalogue/pump-1/"),
                      "http://elsewhere.test/catalogue/pump-9", site_.url("/catalogue/pump-3#specs"),
                      site_.url("/catalogue/pump-2"), site_.url("/files/pump-manual.pdf")}),
              true);
        // Compressed on the wire only: curl undoes it before the reader sees it.
        site_.route("/sitemaps/pages.xml", [this](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Encoding", "gzip");
            response.set_content(gzipped(urlset({site_.url("/"), site_.url("/about")})), "application/xml");
        });
    }

    Site site_;
};

TEST_F(ScriptMenuShop, TheSitemapsGiveThePagesThatNoLinkReaches) {
    const Mapped walked = map_of(site_, false);
    EXPECT_EQ(walked.addresses, (std::vector<std::string>{site_.url("/about"), site_.url("/")}));
    EXPECT_EQ(site_.hits("/robots.txt"), 0);  // without the option nothing but the walk is asked for

    // The first map already fetched the homepage, so the check at the end compares against this
    // count instead of a fixed number.
    const int home_hits = site_.hits("/");
    const Mapped mapped = map_of(site_, true);
    // The sitemaps' addresses first, in their order, each once in its normal form, only on the host.
    const std::vector<std::string> products = {site_.url("/catalogue/pump-2"), site_.url("/catalogue/pump-1"),
                                               site_.url("/catalogue/pump-3")};
    // The repeated pump-2 keeps its first place, so the order is 2, 1, 3 as in the file and not
    // sorted.
    EXPECT_EQ(mapped.map.front().second, products);
    EXPECT_TRUE(has(mapped.addresses, site_.url("/files/pump-manual.pdf")));
    EXPECT_TRUE(has(mapped.addresses, site_.url("/about")));
    EXPECT_TRUE(has(mapped.addresses, site_.url("/")));
    // Three products, the manual, and the homepage and /about from the second sitemap make six.
    // The walk finds the last two again and adds nothing.
    EXPECT_EQ(mapped.addresses.size(), 6u);
    EXPECT_TRUE(has(mapped.lines, "[SITEMAP] Discovered Page 1: " + products[0]));
    EXPECT_TRUE(has(mapped.lines, "[SITEMAP] Discovered Media: " + site_.url("/files/pump-manual.pdf")));
    EXPECT_TRUE(has(mapped.lines, "The sitemaps gave 6 addresses; the walk from the homepage added 0."));
    // Listed pages are fetched only when picked; the homepage is fetched for its links all the same.
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(site_.hits("/catalogue/pump-" + std::to_string(n)), 0) << n;
    }
    EXPECT_EQ(site_.hits("/"), home_hits + 1);
    EXPECT_EQ(site_.hits("/robots.txt"), 1);
}

TEST_F(ScriptMenuShop, TheWalkAddsWhatTheSitemapsLack) {
    // The empty file replaces the one from SetUp, which leaves the four addresses of the products
    // file. The walk then adds the homepage, /about and /team, for seven in all.
    serve(site_, "/sitemaps/pages.xml", urlset({}));
    site_.page("/about", html_page("About Acme", a("/team")));
    site_.page("/team", html_page("Team"));
    const Mapped mapped = map_of(site_, true);
    EXPECT_TRUE(has(mapped.lines, "The sitemaps gave 4 addresses; the walk from the homepage added 3."));
    EXPECT_EQ(mapped.addresses.size(), 7u);
    EXPECT_TRUE(has(mapped.addresses, site_.url("/team")));
}

TEST(Sitemaps, WithoutSitemapLinesTheUsualPlaceIsAsked) {
    Site site;
    site.page("/", html_page("Home"));
    serve(site, "/sitemap.xml", urlset({site.url("/listed")}));
    const Mapped mapped = map_of(site, true);
    // The listed address comes first although no page links to it; the homepage is added
    // afterwards by the walk.
    EXPECT_EQ(mapped.addresses, (std::vector<std::string>{site.url("/listed"), site.url("/")}));
    EXPECT_EQ(site.hits("/robots.txt"), 1);  // a 404: it names none
}

TEST(Sitemaps, TheMapStopsAtItsBound) {
    Site site;
    site.page("/", html_page("Home", a("/not-reached")));
    std::vector<std::string> many;
    // This is exactly as many entries as one file may list, so the file's own bound does not act
    // and the map's bound is what stops the reading.
    for (int n = 0; n < 50'000; ++n) {
        many.push_back(site.url("/item/" + std::to_string(n)));
    }
    serve(site, "/sitemap.xml", urlset(many), true);
    const Mapped mapped = map_of(site, true);
    EXPECT_EQ(mapped.addresses.size(), MAX_PAGES);
    // Items are numbered from 0, so the 500th address is /item/499: the map keeps the first
    // addresses in file order.
    EXPECT_EQ(mapped.addresses.back(), site.url("/item/499"));
    EXPECT_EQ(site.hits("/"), 0);  // the map was full before the walk began
    EXPECT_TRUE(has(mapped.lines, "The sitemaps gave 500 addresses; the walk from the homepage added 0."));
}

// One bound of reading sitemaps: the site, and what the map and the log then hold.
struct BoundCase {
    std::string name;
    // The site's address is known only once it has been created, so the routes and the expected
    // log line are built by functions that receive it.
    std::function<void(Site& site)> serve_site;
    std::function<std::string(const Site& site)> log_line;
    std::vector<std::string> listed;  // paths the map holds from the sitemaps
    std::vector<std::string> absent;  // paths it must not hold
};

// XML comments count towards a file's size but add no address. Each is 4008 bytes with its line
// break, and whole ones are appended until the size is reached, so the result may exceed the
// request by less than one comment. Being so repetitive, it compresses to very little.
std::string comment_padding(std::size_t bytes) {
    const std::string comment = "<!--" + std::string(4000, 'x') + "-->\n";
    std::string padding;
    padding.reserve(bytes + comment.size());
    while (padding.size() < bytes) {
        padding += comment;
    }
    return padding;
}

TEST(Sitemaps, BoundsOfAHostileSite) {
    const std::vector<BoundCase> cases = {
        {"a gzip bomb is cut off while it streams",
         [](Site& site) {
             // One entry stands before the padding and one after it. The first must be kept
             // although the file is cut off later, and the second lies about a megabyte beyond the
             // bound.
             const std::string entry = "<url><loc>" + site.url("/first") + "</loc></url>";
             serve(site, "/sitemap.xml",
                   "<urlset>" + entry + comment_padding(MAX_SITEMAP_BYTES + 1'000'000) + "<url><loc>" +
                       site.url("/after-the-bound") + "</loc></url></urlset>",
                   true);
         },
         [](const Site& site) {
             return "Sitemap read in part: " + site.url("/sitemap.xml") +
                    " (it is larger than 50 MiB uncompressed)";
         },
         {"/first"},
         {"/after-the-bound"}},
        {"at most 50,000 addresses a file",
         [](Site& site) {
             // Addresses on another host fill the bound without entering the map, which shows that
             // entries are counted as they are read. The one address on this host is number 50,001
             // and so is not reached.
             std::vector<std::string> elsewhere(MAX_SITEMAP_ENTRIES, "http://elsewhere.test/x");
             elsewhere.push_back(site.url("/entry-50001"));
             serve(site, "/sitemap.xml", urlset(elsewhere), true);
         },
         [](const Site& site) {
             return "Sitemap read in part: " + site.url("/sitemap.xml") +
                    " (it lists more than 50000 addresses)";
         },
         {},
         {"/entry-50001"}},
        {"malformed XML is read as far as it is well formed",
         [](Site& site) {
             serve(site, "/sitemap.xml",
                   "<urlset><url><loc>" + site.url("/good") + "</loc></url><url><loc>" + site.url("/bad") +
                       "</lo></url><url><loc>" + site.url("/later") + "</loc></url></urlset>");
         },
         [](const Site& site) {
             return "Sitemap read in part: " + site.url("/sitemap.xml") +
                    " (is not well-formed XML (line 1: Opening and ending tag mismatch: loc line 1 and lo))";
         },
         {"/good"},
         {"/bad", "/later"}},
        {"an index nested at most 3 deep",
         [](Site& site) {
             // The first file counts as level 1, so level-3.xml and pages-3.xml are both at level
             // 3 and both read. The former is itself an index, and what it lists would be level 4,
             // so that list is not followed.
             serve(site, "/sitemap.xml", sitemap_index({site.url("/level-2.xml")}));
             serve(site, "/level-2.xml", sitemap_index({site.url("/level-3.xml"), site.url("/pages-3.xml")}));
             serve(site, "/level-3.xml", sitemap_index({site.url("/pages-4.xml")}));
             serve(site, "/pages-3.xml", urlset({site.url("/at-level-3")}));
             serve(site, "/pages-4.xml", urlset({site.url("/at-level-4")}));
         },
         [](const Site& site) {
             return "Sitemap index nested more than 3 deep: the sitemaps that " + site.url("/level-3.xml") +
                    " lists are not read.";
         },
         {"/at-level-3"},
         {"/at-level-4"}},
        {"at most 1,000 files a run, and a file that names itself is read once",
         [](Site& site) {
             // The index is file 1, and part-0 to part-998 bring the count to 1,000, leaving
             // part-999 out. If the index's mention of itself were counted again, part-998 would
             // be lost as well.
             std::vector<std::string> files = {site.url("/sitemap.xml")};
             for (int n = 0; n < 1000; ++n) {
                 files.push_back(site.url("/part-" + std::to_string(n) + ".xml"));
             }
             serve(site, "/sitemap.xml", sitemap_index(files));
             // Most parts list other hosts, so that the map does not fill up before the bound.
             for (int n = 0; n < 1000; ++n) {
                 // The parts with an address on this host are the first one, the last within the
                 // bound and the first beyond it.
                 const bool here = n == 0 || n >= 998;
                 serve(
                     site, "/part-" + std::to_string(n) + ".xml",
                     urlset({here ? site.url("/from-part-" + std::to_string(n)) : "http://elsewhere.test/"}));
             }
         },
         [](const Site&) {
             return "Sitemaps: 1000 files read, the most a run reads; the others are passed over.";
         },
         {"/from-part-0", "/from-part-998"},
         {"/from-part-999"}},
        {"a sitemap that is missing",
         [](Site& site) {
             // The missing file is named first, so finding /still-read shows that one failure does
             // not end the reading of the others.
             site.page("/robots.txt",
                       "Sitemap: " + site.url("/gone.xml") + "\nSitemap: " + site.url("/here.xml"));
             serve(site, "/here.xml", urlset({site.url("/still-read")}));
         },
         [](const Site& site) {
             return "Sitemap could not be read: " + site.url("/gone.xml") + " (HTTP 404 Not Found)";
         },
         {"/still-read"},
         {}},
        {"a sitemap that is not gzip though it says so",
         [](Site& site) {
             // The explicit length of 12 is needed because the data contains zero bytes, at the
             // first of which a plain C string would end.
             site.route("/sitemap.xml", [](const httplib::Request&, httplib::Response& response) {
                 // A gzip header, then a block of a type that does not exist.
                 response.set_content(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff", 12),
                                      "application/gzip");
             });
         },
         [](const Site& site) {
             // Nothing could be unpacked, so the line says the sitemap could not be read, where
             // the cases above that kept a beginning say it was read in part.
             return "Sitemap could not be read: " + site.url("/sitemap.xml") +
                    " (is not valid gzip (invalid block type))";
         },
         {},
         {}},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        site.page("/", html_page("Home"));
        // The case's routes come after the homepage, which is plain and links nowhere, so any
        // other address in the map must come from the sitemaps.
        c.serve_site(site);
        const Mapped mapped = map_of(site, true);
        // On failure the whole log is printed, since a wrong count or wording is easiest to find
        // among the lines that were written.
        EXPECT_TRUE(has(mapped.lines, c.log_line(site))) << ::testing::PrintToString(mapped.lines);
        for (const std::string& path : c.listed) {
            EXPECT_TRUE(has(mapped.addresses, site.url(path))) << path;
        }
        for (const std::string& path : c.absent) {
            EXPECT_FALSE(has(mapped.addresses, site.url(path))) << path;
        }
        // Whatever the sitemaps did, the walk still maps the homepage.
        EXPECT_TRUE(has(mapped.addresses, site.url("/")));
    }
}

}  // namespace
}  // namespace vornquist
