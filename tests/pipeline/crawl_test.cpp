#include "pipeline/mapping.h"

#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/constants.h"
#include "core/run.h"
#include "fetch/fetcher.h"
#include "tests/support/browser_absent.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/site.h"
#include "tests/support/socket_server.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::a;
using testing::BANNER;
using testing::banner_and;
using testing::category_map;
using testing::html_page;
using testing::LoopbackServer;
using testing::page_line;
using testing::read_file;
using testing::RULE;
using testing::ScratchFolder;
using testing::Site;

// The browser tiers have tests of their own; here they fail at once, as without a browser.
const auto* const BROWSER_ABSENT = ::testing::AddGlobalTestEnvironment(new testing::BrowserAbsent);

// ---------------------------------------------------------------------------------------------------
// Address normalisation and categories

TEST(NormalizeUrl, Cases) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Scheme and the whole authority are folded, path and query keep their case.
        {"HTTP://User:Secret@WWW.Example.COM:8080/About/Team?Sort=Desc&A=1",
         "http://user:secret@www.example.com:8080/About/Team?Sort=Desc&A=1"},
        {"HTTPS://ÉXAMPLE.com/Ä", "https://éxample.com/Ä"},
        // Trailing slashes go, all of them; nothing left means "/".
        {"http://example.com/products///", "http://example.com/products"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com///", "http://example.com/"},
        // Fragment, empty query.
        {"http://example.com/page#section-2", "http://example.com/page"},
        {"http://example.com/page/?#", "http://example.com/page"},
        {"http://example.com/?", "http://example.com/"},
        {"http://example.com/search?q=#x", "http://example.com/search?q="},
        // Parameters of the last segment only, and only for http(s) and bare addresses.
        {"http://example.com/a;v=1/b;jsessionid=42?x=1", "http://example.com/a;v=1/b?x=1"},
        {"https://example.com/shop;x/", "https://example.com/shop;x"},
        {"https://example.com/;x", "https://example.com/"},
        {"ftp://example.com/file;type=a", "ftp://example.com/file;type=a"},
        // A bare homepage has no authority: all of it before "?" is path, kept as typed.
        {"Example.com/Shop/", "Example.com/Shop"},
        {"Example.com/Shop;p?Q=1", "Example.com/Shop?Q=1"},
        {"example.com", "example.com"},
        // No decoding, no dot-segment removal, no default-port removal, no merging of slashes.
        {"http://example.com:80/a/./b/../c", "http://example.com:80/a/./b/../c"},
        {"http://example.com/%7Euser/a%2Fb?q=%41", "http://example.com/%7Euser/a%2Fb?q=%41"},
        {"http://example.com/a//b", "http://example.com/a//b"},
        // White space: trimmed at both ends (Unicode), tab/CR/LF removed inside, blanks inside kept.
        {"  \u00a0http://example.com/pro\tduc\r\nts\n \u2003", "http://example.com/products"},
        {"http://example.com/über uns/a b?q=ä ö", "http://example.com/über uns/a b?q=ä ö"},
        {"http://example.com/\"quoted\"<>{}|^`", "http://example.com/\"quoted\"<>{}|^`"},
        // Other schemes keep their path as it is.
        {"mailto:Info@Example.com", "mailto:Info@Example.com"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_url(c.input), c.expected) << c.input;
    }
    // http and https copies of a path stay two addresses.
    EXPECT_NE(normalize_url("http://example.com/a"), normalize_url("https://example.com/a"));
}

TEST(CategoryFor, Cases) {
    struct Case {
        std::string url;
        std::string title;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://example.com/sitemap", "", "Products"},  // "item"
        {"https://example.com/steam", "", "Company"},     // "team"
        {"https://example.com/x", "About us", "Company"},
        {"https://example.com/x", "CONTACT", "Company"},
        {"https://example.com/blog/Report.PDF", "Products", "PDFs"},
        {"https://example.com/files/report.pdf/", "", "PDFs"},
        {"https://example.com/blog/product-launch", "", "Products"},
        {"https://shop.example.com/about", "Team", "Products"},
        {"https://shop.example.com/manual.pdf", "", "PDFs"},
        {"https://shop.example.com/intro.MP4", "", "Videos"},
        {"https://example.com/media/clip.webm", "", "Videos"},
        {"https://example.com/media/clip.mov?autoplay=1", "", "Videos"},
        {"https://example.com/files/archive.zip", "", "Downloads"},
        {"https://example.com/files/sheet.xlsx", "", "Downloads"},
        {"https://example.com/datasheets/x100", "", "Downloads"},
        {"https://example.com/industry/mining", "", "Applications"},
        {"https://example.com/x", "Help centre", "Support"},
        {"https://example.com/cookie-settings", "", "Legal"},
        {"https://example.com/newsroom", "", "Blog"},
        {"https://example.com/x.html", "", "Other"},
        {"https://example.com/", "Welcome", "Other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(category_for(c.url, c.title), c.expected) << c.url << " / " << c.title;
    }
}

// ---------------------------------------------------------------------------------------------------
// Loopback sites

// A bare HTTP server on a socket of its own, for what the loopback server cannot observe: a TLS
// handshake arriving on a plain-HTTP port. One request per connection; handshakes are counted and
// the connection closed, which fails the secure request at once.
class PlainSocketServer {
public:
    explicit PlainSocketServer(const std::string& host)
        : socket_(host, [this](int connection) { answer(connection); }) {}

    void page(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        pages_[path] = body;
    }
    int hits(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = hits_.find(path);
        return found == hits_.end() ? 0 : found->second;
    }
    int tls_handshakes() const { return tls_handshakes_; }
    std::string authority() const { return socket_.authority(); }

private:
    void answer(int connection) {
        const timeval limit{2, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
            if (static_cast<unsigned char>(request[0]) == 0x16) {  // a TLS record: the client hello
                ++tls_handshakes_;
                return;
            }
        }
        const std::size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        std::string status = "404 Not Found";
        std::string body;
        {
            std::lock_guard lock(mutex_);
            ++hits_[path];
            if (const auto found = pages_.find(path); found != pages_.end()) {
                status = "200 OK";
                body = found->second;
            }
        }
        const std::string response =
            "HTTP/1.1 " + status +
            "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        send(connection, response.data(), response.size(), MSG_NOSIGNAL);
    }

    std::atomic<int> tls_handshakes_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, int> hits_;
    testing::SocketServer socket_;  // last, so it stops before what its answers use goes
};

// Crawls with pacing off, collecting the mapper's log lines.
struct CrawlRun {
    CategoryMap map;
    std::vector<std::string> lines;
    std::vector<std::size_t> progress;  // the positions of the mapping progress, in order
};

CrawlRun run_crawl(const std::string& home, const StopSignal& stop = StopSignal()) {
    Fetcher fetcher([](const std::string&) {});
    fetcher.minimum_interval = std::chrono::duration<double>(0);
    CrawlRun run;
    const ProgressSink progress = [&run](const Progress& step) {
        EXPECT_EQ(step.stage, Stage::mapping);
        EXPECT_EQ(step.total, MAX_PAGES);
        run.progress.push_back(step.position);
    };
    run.map = crawl(
        home, fetcher, [&run](const std::string& line) { run.lines.push_back(line); }, stop, progress);
    return run;
}

TEST(Crawl, BreadthFirstOverOneHost) {
    Site site;
    Site other_port;  // the same address on another port is another host
    const std::string root = site.url("");
    site.page(
        "/", html_page("Home", a("/about") + a("services#team") + a("/docs/Guide.pdf") +
                                   "<video><source src=\"/media/intro.mp4\"><source src=\"/media/clip-page\">"
                                   "</video>" +
                                   a("#top") + a("") + "<a href=\"\" src=\"/from-src\">x</a>" +
                                   a("mailto:info@example.com") + a("tel:+100") + a("javascript:void(0)") +
                                   a("http://localhost:" + std::to_string(site.port()) + "/elsewhere") +
                                   a("http://user@" + site.authority() + "/private") +
                                   a(other_port.url("/")) + a("HTTP://" + site.authority() + "/about/")));
    site.page("/about", html_page("Who we are", a("/") + a("/contact")));
    site.page("/services", html_page("What we do", a(root + "/about")));
    site.page("/media/clip-page", html_page("Clip"));
    site.page("/from-src", html_page("Plain"));
    site.page("/contact", html_page("Write to us", a("/about") + a("/services")));
    site.page("/elsewhere", html_page("Elsewhere"));
    site.page("/private", html_page("Private"));
    other_port.page("/", html_page("Other port"));

    const CrawlRun run = run_crawl("  HTTP://" + site.authority() + "  ");

    EXPECT_EQ(run.lines, banner_and({
                             page_line(1, root + "/"),
                             page_line(2, root + "/about"),
                             page_line(3, root + "/services"),
                             "[SITEMAP] Discovered Media: " + root + "/docs/Guide.pdf",
                             "[SITEMAP] Discovered Media: " + root + "/media/intro.mp4",
                             page_line(6, root + "/media/clip-page"),
                             page_line(7, root + "/from-src"),
                             page_line(8, root + "/contact"),
                         }));
    EXPECT_EQ(run.map, category_map({
                           {"Company", {root + "/about", root + "/contact"}},
                           {"Support", {root + "/services"}},
                           {"PDFs", {root + "/docs/Guide.pdf"}},
                           {"Videos", {root + "/media/intro.mp4"}},
                           {"Other", {root + "/", root + "/media/clip-page", root + "/from-src"}},
                       }));
    // One progress step for every address recorded, media included.
    EXPECT_EQ(run.progress, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Linked from four pages, retrieved once; media never requested; other hosts never asked.
    EXPECT_EQ(site.hits("/about"), 1);
    EXPECT_EQ(site.hits("/"), 1);
    EXPECT_EQ(site.hits("/docs/Guide.pdf"), 0);
    EXPECT_EQ(site.hits("/media/intro.mp4"), 0);
    EXPECT_EQ(site.hits("/elsewhere"), 0);
    EXPECT_EQ(site.hits("/private"), 0);
    EXPECT_EQ(other_port.hits("/"), 0);
}

TEST(Crawl, RedirectToAnotherAuthorityLeavesRelativeLinksBehind) {
    Site home("127.0.0.1");
    Site moved("127.0.0.2");
    home.redirect("/", moved.url("/home"));
    moved.page("/home", html_page("Welcome", a("/relative") + a("relative-too") + a(home.url("/absolute"))));
    moved.page("/relative", html_page("Relative"));
    home.page("/absolute", html_page("Absolute", a("next")));
    home.page("/next", html_page("Next"));

    const CrawlRun run = run_crawl(home.url("/"));

    const std::string root = home.url("");
    EXPECT_EQ(run.lines, banner_and({page_line(1, root + "/"), page_line(2, root + "/absolute"),
                                     page_line(3, root + "/next")}));
    EXPECT_EQ(run.map, category_map({{"Other", {root + "/", root + "/absolute", root + "/next"}}}));
    EXPECT_EQ(moved.hits("/home"), 1);
    EXPECT_EQ(moved.hits("/relative"), 0);
    EXPECT_EQ(moved.hits("/relative-too"), 0);
}

TEST(Crawl, RedirectWithinTheHostRecordsTheRequestedAddress) {
    Site site;
    const std::string root = site.url("");
    site.page("/", html_page("Home", a("/old/page") + a("/linker")));
    site.redirect("/old/page", "/new/page");
    // Relative links of a redirected page resolve against the address it ended at.
    site.page("/new/page", html_page("Moved", a("child")));
    site.page("/new/child", html_page("Child"));
    site.page("/linker", html_page("Linker", a("/new/page")));

    const CrawlRun run = run_crawl(site.url("/"));

    EXPECT_EQ(run.map, category_map({{"Other",
                                      {root + "/", root + "/old/page", root + "/linker", root + "/new/child",
                                       root + "/new/page"}}}));
    EXPECT_EQ(run.lines.back(), page_line(5, root + "/new/page"));
    EXPECT_EQ(site.hits("/old/page"), 1);
    EXPECT_EQ(site.hits("/new/page"), 2);  // once behind the redirect, once when linked itself
    EXPECT_EQ(site.hits("/old/child"), 0);
}

TEST(Crawl, LinksAreReadAsBrowsersReadThem) {
    Site site;
    const std::string root = site.url("");
    // Templated markup: white space around the value, line breaks and tabs inside it.
    site.page("/shop/index",
              html_page("Home", a("\n    /about") + a("  team\t") + a("/con\ntact\r\n") + a("\f/legal ") +
                                    a("/blog\tpost") + a("   ") + a("\n  " + root + "/news\n")));
    for (const std::string path : {"/about", "/shop/team", "/contact", "/legal", "/blogpost", "/news"}) {
        site.page(path, html_page(path));
    }

    const CrawlRun run = run_crawl(site.url("/shop/index"));

    EXPECT_EQ(run.map, category_map({
                           {"Products", {root + "/shop/index", root + "/shop/team"}},
                           {"Company", {root + "/about", root + "/contact"}},
                           {"Legal", {root + "/legal"}},
                           {"Blog", {root + "/blogpost", root + "/news"}},
                       }));
    EXPECT_EQ(run.lines.size(), BANNER.size() + 7);
    EXPECT_EQ(site.hits("/shop/index"), 1);  // a link of white space alone is the page itself
}

TEST(Crawl, HttpAndHttpsCopiesAreTwoAddresses) {
    PlainSocketServer site("127.0.0.3");
    const std::string authority = site.authority();
    // Both schemes pass the host test; the secure copy goes to a plain-HTTP port, so its handshake
    // fails and it is not recorded, while the plain copy of the same path is.
    site.page("/",
              html_page("Home", a("https://" + authority + "/secure") + a("http://" + authority + "/secure") +
                                    a("HTTPS://" + authority + "/secure/")));
    site.page("/secure", html_page("Plain copy"));

    const CrawlRun run = run_crawl("http://" + authority + "/");

    const std::string root = "http://" + authority;
    EXPECT_EQ(run.map, category_map({{"Other", {root + "/", root + "/secure"}}}));
    EXPECT_EQ(run.lines, banner_and({page_line(1, root + "/"), page_line(2, root + "/secure")}));
    EXPECT_EQ(site.hits("/secure"), 1);
    // Two queued copies of the secure address, each tried by both tiers of the fast chain.
    EXPECT_EQ(site.tls_handshakes(), 4);
}

TEST(Crawl, FailingAddressIsTriedForEveryLinkToIt) {
    Site site;
    const std::string root = site.url("");
    site.page("/", html_page("Home", a("/broken") + a("/broken") + a("/broken#again") + a("/ok")));
    site.page("/ok", html_page("Fine", a("/broken")));
    site.status("/broken", 404);

    const CrawlRun run = run_crawl(site.url("/"));

    EXPECT_EQ(run.lines, banner_and({page_line(1, root + "/"), page_line(2, root + "/ok")}));
    EXPECT_EQ(run.map, category_map({{"Other", {root + "/", root + "/ok"}}}));
    // Four attempts (three links on the homepage, one on /ok), each through both tiers.
    EXPECT_EQ(site.hits("/broken"), 8);
}

TEST(Crawl, SecondRateLimitEndsMapping) {
    Site site;
    const std::string root = site.url("");
    site.page("/", html_page("Home", a("/busy") + a("/a") + a("/b") + a("/busy-again") + a("/c")));
    site.status("/busy", 429);
    site.status("/busy-again", 429);
    site.page("/a", html_page("A"));
    site.page("/b", html_page("B"));
    site.page("/c", html_page("C"));

    const CrawlRun run = run_crawl(site.url("/"));

    EXPECT_EQ(run.lines, banner_and({
                             page_line(1, root + "/"),
                             "[SITEMAP] Blocked (Rate Limit): " + root + "/busy",
                             page_line(2, root + "/a"),
                             page_line(3, root + "/b"),
                             "[SITEMAP] Blocked (Rate Limit): " + root + "/busy-again",
                         }));
    EXPECT_EQ(run.map, category_map({{"Other", {root + "/", root + "/a", root + "/b"}}}));
    EXPECT_EQ(site.hits("/busy"), 1);  // no second tier after a 429
    EXPECT_EQ(site.hits("/busy-again"), 1);
    EXPECT_EQ(site.hits("/c"), 0);
}

TEST(Crawl, StopsAtFiveHundredAddressesMediaIncluded) {
    Site site;
    const std::string root = site.url("");
    // Homepage, pages p1-p300, 150 media addresses, then pages p301-p400: the 500th address recorded
    // is p349.
    std::string links;
    for (int n = 1; n <= 300; ++n) {
        links += a("/p" + std::to_string(n));
    }
    for (int n = 1; n <= 150; ++n) {
        links += a("/files/m" + std::to_string(n) + ".pdf");
    }
    for (int n = 301; n <= 400; ++n) {
        links += a("/p" + std::to_string(n));
    }
    site.page("/", html_page("Home", links));
    for (int n = 1; n <= 400; ++n) {
        site.page("/p" + std::to_string(n),
                  html_page("Page", a("/files/late-" + std::to_string(n) + ".pdf")));
    }

    const CrawlRun run = run_crawl(site.url("/"));

    std::size_t recorded = 0;
    for (const auto& [name, urls] : run.map) {
        recorded += urls.size();
    }
    EXPECT_EQ(recorded, MAX_PAGES);
    EXPECT_EQ(run.map[5].second.size(), 150u);  // PDFs: the media links of the homepage only
    EXPECT_EQ(run.map[9].second.size(), 350u);  // Other: the homepage and p1-p349
    EXPECT_EQ(run.lines.back(), page_line(500, root + "/p349"));
    EXPECT_EQ(run.lines[3 + 300], page_line(301, root + "/p300"));
    EXPECT_EQ(run.lines[3 + 301], "[SITEMAP] Discovered Media: " + root + "/files/m1.pdf");
    EXPECT_EQ(site.hits("/p349"), 1);
    EXPECT_EQ(site.hits("/p350"), 0);
}

TEST(Crawl, StopIsTestedBeforeEachAddress) {
    Site site;
    const std::string root = site.url("");
    StopSignal stop;
    site.page("/", html_page("Home", a("/a") + a("/b") + a("/c")));
    site.page("/a", html_page("A"));
    site.route("/b", [&stop](const httplib::Request&, httplib::Response& response) {
        stop.set();  // pressed while /b is being retrieved: /b and its links still count
        response.set_content(html_page("B", a("/d")), "text/html");
    });
    site.page("/c", html_page("C"));
    site.page("/d", html_page("D"));

    const CrawlRun run = run_crawl(site.url("/"), stop);

    EXPECT_EQ(run.lines.back(), page_line(3, root + "/b"));
    EXPECT_EQ(run.map, category_map({{"Other", {root + "/", root + "/a", root + "/b"}}}));
    EXPECT_EQ(site.hits("/c"), 0);
    EXPECT_EQ(site.hits("/d"), 0);

    // Set before mapping starts: the banner, and no request at all.
    const CrawlRun stopped = run_crawl(site.url("/"), stop);
    EXPECT_EQ(stopped.lines, BANNER);
    EXPECT_EQ(stopped.map, category_map({}));
    EXPECT_EQ(site.hits("/"), 1);
}

TEST(Crawl, MalformedLinkIsSkipped) {
    Site site;
    const std::string root = site.url("");
    site.page("/", html_page("Home", a("http://[::1/broken") + a("//[oops/x") +
                                         a("http://" + site.authority() + "]/y") + a("/after")));
    site.page("/after", html_page("After", a("/last")));
    site.page("/last", html_page("Last"));

    const CrawlRun run = run_crawl(site.url("/"));

    EXPECT_EQ(run.map, category_map({{"Other", {root + "/", root + "/after", root + "/last"}}}));
}

TEST(Crawl, HomepagesThatNeedNoOrGetNoAnswer) {
    Site site;
    const std::string document = site.url("/Brochure.PDF");

    const CrawlRun media = run_crawl(document);
    EXPECT_EQ(media.lines, banner_and({"[SITEMAP] Discovered Media: " + document}));
    EXPECT_EQ(media.map, category_map({{"PDFs", {document}}}));
    EXPECT_EQ(site.hits("/Brochure.PDF"), 0);

    site.status("/gone", 500);
    const CrawlRun failed = run_crawl(site.url("/gone"));
    EXPECT_EQ(failed.lines, BANNER);
    EXPECT_EQ(failed.map, category_map({}));
    EXPECT_EQ(site.hits("/gone"), 2);

    // Typed without a scheme, the homepage is not guessed into an address: nothing is fetched.
    const CrawlRun bare = run_crawl(site.authority() + "/");
    EXPECT_EQ(bare.lines, BANNER);
    EXPECT_EQ(bare.map, category_map({}));
    EXPECT_EQ(site.hits("/"), 0);
}

}  // namespace
}  // namespace vornquist
