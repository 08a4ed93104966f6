// Runs that keep to robots.txt: how each answer for the file is taken, the pacing that Crawl-delay asks
// for, and the addresses left out of a map and of a run.
#include "pipeline/robots_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/run.h"
#include "fetch/fetcher.h"
#include "pipeline/mapping.h"
#include "pipeline/pipeline.h"
#include "tests/support/browser_absent.h"
#include "tests/support/ports.h"
#include "tests/support/recording.h"
#include "tests/support/run_outcome.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/site.h"

namespace vornquist {
namespace {

using namespace std::chrono_literals;
using testing::a;
using testing::html_page;
using testing::LogLines;
using testing::read_file;
using testing::ScratchFolder;
using testing::Site;

// The browser tiers have tests of their own; here they fail at once, as without a browser.
const auto* const BROWSER_ABSENT = ::testing::AddGlobalTestEnvironment(new testing::BrowserAbsent);

// Stands up small local sites with a chosen robots.txt, asks a RobotsFiles about addresses on
// them, and compares its verdicts with the sites' hit counts and the log. In most tests the
// Fetcher and the RobotsFiles built on it write to one LogLines, so pacing notices and refusals
// land in the same list. Later tests drive the same rules through crawl() and through whole runs
// started with work(). Hit counts belong to a Site and add up over its life, so where several runs
// share one, each expected number includes the runs before it.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Matches only the beginning of a line, for messages that end in an error detail or a page address
// the caller does not spell out.
bool has_start(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
}

// Has no trailing slash, because the log lines name a host in that form.
std::string origin(const Site& site) {
    return "http://" + site.authority();
}

// An endless body of whole comment lines.
void serve_endless(Site& site, const std::string& path) {
    // The provider never signals the end of the body, so only the reader can stop it. Each line is
    // 2 + 998 + 1 = 1001 bytes, so a cut at 512,000 bytes falls inside the 512th line, and
    // everything before it is comment and sets no rule.
    site.route(path, [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            static const std::string lines = "# " + std::string(998, 'x') + "\n";
            // Returning false once the client has hung up is what ends the transfer.
            return sink.is_writable() && sink.write(lines.data(), lines.size());
        });
    });
}

// How one site serves its robots.txt, and what a crawler that keeps to it may then fetch.
struct AnswerCase {
    std::string name;
    // Called on a new Site before anything is requested from it.
    std::function<void(Site& site)> serve;
    std::string path;  // asked about
    bool allowed;
    // May hold {origin}, which the loop fills in, since the table is built before the Site whose
    // address it needs. Empty is strict: the whole log must then stay empty.
    std::string log_start;  // the start of the line that says why, or empty for none
};

TEST(RobotsFiles, EachAnswerForTheFile) {
    // Longer than the 512,000 bytes that are read, so a line holding it is certain to be cut.
    const std::string million(1'000'000, 'a');
    const std::vector<AnswerCase> cases = {
        {"rules for Vornquist before those for every crawler",
         [](Site& site) {
             // A Disallow value matches as a prefix, so /private covers /private/x.
             site.page("/robots.txt",
                       "User-agent: *\nDisallow: /\n\nUser-agent: Vornquist\nDisallow: /private\n");
         },
         "/private/x", false, "Left out by robots.txt: "},
        {"a page the rules allow",
         [](Site& site) { site.page("/robots.txt", "User-agent: *\nDisallow: /private\n"); }, "/public", true,
         ""},
        {"4xx: no rules", [](Site& site) { site.status("/robots.txt", 404); }, "/anything", true,
         "robots.txt of {origin} answered HTTP 404 Not Found: it sets no rules."},
        {"403 is a 4xx too", [](Site& site) { site.status("/robots.txt", 403); }, "/anything", true,
         "robots.txt of {origin} answered HTTP 403 Forbidden: it sets no rules."},
        {"5xx: nothing may be fetched", [](Site& site) { site.status("/robots.txt", 503); }, "/anything",
         false, "robots.txt of {origin} answered HTTP 503 Service Unavailable: nothing there is fetched."},
        {"five redirects are followed",
         [](Site& site) {
             // One redirect here and four from the loop, /r1 to /r5, make five.
             site.redirect("/robots.txt", "/r1");
             for (int n = 1; n < 5; ++n) {
                 site.redirect("/r" + std::to_string(n), "/r" + std::to_string(n + 1));
             }
             site.page("/r5", "User-agent: *\nDisallow: /private\n");
         },
         "/private", false, "Left out by robots.txt: "},
        {"six redirects are too many",
         [](Site& site) {
             // One redirect here and five from the loop make six. The rules at /r6 would allow
             // /public, so its refusal shows that they were not used and that an unreadable file
             // closes the site.
             site.redirect("/robots.txt", "/r1");
             for (int n = 1; n < 6; ++n) {
                 site.redirect("/r" + std::to_string(n), "/r" + std::to_string(n + 1));
             }
             site.page("/r6", "User-agent: *\nDisallow: /private\n");
         },
         "/public", false, "robots.txt of {origin} could not be read ("},
        {"an endless file is read to 500 KiB", [](Site& site) { serve_endless(site, "/robots.txt"); },
         "/anything", true, "robots.txt of {origin} is larger than 500 KiB: its rules are read up to there."},
        {"one line of a million characters: the line cut short says nothing",
         [million](Site& site) {
             // The two whole lines before the long one take 14 + 19 = 33 bytes, so the cut falls
             // well inside the third line.
             site.page("/robots.txt", "User-agent: *\nDisallow: /private\nDisallow: /" + million + "\n");
         },
         "/aaaa", true, "robots.txt of {origin} is larger than 500 KiB"},
        {"the rules before that line still hold",
         [million](Site& site) {
             // The same body as in the case above, asked about the path named in the part that
             // arrives whole.
             site.page("/robots.txt", "User-agent: *\nDisallow: /private\nDisallow: /" + million + "\n");
         },
         "/private", false, "Left out by robots.txt: "},
        {"binary bytes give no rules",
         [](Site& site) {
             // Since 131 is odd, the products modulo 256 run through all 256 byte values before
             // repeating, zero bytes and line breaks included. At 100,000 bytes the body stays
             // under the size limit, so no line about its size is expected.
             std::string binary;
             for (int i = 0; i < 100'000; ++i) {
                 binary.push_back(static_cast<char>((i * 131) % 256));
             }
             site.route("/robots.txt", [binary](const httplib::Request&, httplib::Response& response) {
                 response.set_content(binary, "application/octet-stream");
             });
         },
         "/anything", true, ""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Site, Fetcher and RobotsFiles for each case keep hit counts and remembered answers
        // from leaking into the next one.
        Site site;
        c.serve(site);
        LogLines log;
        Fetcher fetcher(log.sink());
        // Turns off the default spacing between requests, which would only slow the cases down.
        fetcher.minimum_interval = 0s;
        RobotsFiles robots(fetcher, log.sink(), true);
        EXPECT_EQ(robots.allows(site.url(c.path)), c.allowed);
        // The file is read once a run, however often it is asked.
        EXPECT_EQ(robots.allows(site.url(c.path)), c.allowed);
        // Holds for the failing answers as well: a 503 is remembered like a set of rules and not
        // asked for again. Redirect targets have paths of their own and do not count here.
        EXPECT_EQ(site.hits("/robots.txt"), 1);
        std::string expected = c.log_start;
        // The 8 is the length of "{origin}".
        if (const std::size_t at = expected.find("{origin}"); at != std::string::npos) {
            expected.replace(at, 8, origin(site));
        }
        if (expected.empty()) {
            EXPECT_EQ(log.lines, std::vector<std::string>{});
        } else {
            EXPECT_TRUE(has_start(log.lines, expected)) << ::testing::PrintToString(log.lines);
        }
        // Applies to a closed or unreadable site too, where the refusal of the page is logged
        // beside the line that explains the file. The count is taken after two identical
        // questions.
        if (!c.allowed) {
            // Refused once, told once.
            EXPECT_EQ(
                std::count(log.lines.begin(), log.lines.end(), "Left out by robots.txt: " + site.url(c.path)),
                1);
        }
    }
}

// A failed connection is treated like a 5xx answer: with the rules unknown, nothing on the host
// may be fetched.
TEST(RobotsFiles, AServerThatCannotBeReachedGivesNothing) {
    LogLines log;
    Fetcher fetcher(log.sink());
    RobotsFiles robots(fetcher, log.sink(), true);
    const std::string page = testing::refused_url("/page");
    EXPECT_FALSE(robots.allows(page));
    // Dropping the 5 characters of "/page" leaves the origin as the log writes it.
    EXPECT_TRUE(has_start(log.lines, "robots.txt of " + page.substr(0, page.size() - 5) +
                                         " could not be read (Couldn't connect to server"))
        << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(has(log.lines, "Left out by robots.txt: " + page));
}

// The third constructor argument is false here, so the rules that would refuse the whole site and
// the 10 s delay have no effect, while the Sitemap line is still returned.
TEST(RobotsFiles, WithoutRespectTheFileIsReadOnlyForItsSitemaps) {
    Site site;
    site.page("/robots.txt",
              "User-agent: *\nDisallow: /\nCrawl-delay: 10\nSitemap: " + site.url("/map.xml") + "\n");
    LogLines log;
    Fetcher fetcher(log.sink());
    RobotsFiles robots(fetcher, log.sink(), false);
    EXPECT_TRUE(robots.allows(site.url("/page")));
    // Has to come before sitemaps(), which does request the file.
    EXPECT_EQ(site.hits("/robots.txt"), 0);
    EXPECT_EQ(robots.sitemaps(site.url("/")), std::vector<std::string>{site.url("/map.xml")});
    EXPECT_EQ(log.lines, std::vector<std::string>{});  // no pacing asked for, nothing left out
}

// allows() must come before the page requests: it reads the file and passes the delay on to the
// shared Fetcher, which then spaces its own requests.
TEST(RobotsFiles, CrawlDelayPacesTheHost) {
    Site site;
    // The handlers run on the server's threads while the test reads the times on its own.
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> arrived;
    site.page("/robots.txt", "User-agent: *\nCrawl-delay: 2\n");
    for (const std::string path : {"/a", "/b"}) {
        site.route(path, [&, path](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex);
            // Measured where the request arrives, on a clock that changes of the system time
            // cannot move.
            arrived[path] = std::chrono::steady_clock::now();
            response.set_content(testing::filler_page(300), "text/html");
        });
    }
    LogLines log;
    // The default of 1.5 s is shorter than the 2 s asked for, so it could not by itself guarantee
    // the gap checked below.
    Fetcher fetcher(log.sink());  // the real interval, 1.5 s
    RobotsFiles robots(fetcher, log.sink(), true);
    ASSERT_TRUE(robots.allows(site.url("/a")));
    EXPECT_TRUE(has(log.lines, "robots.txt of " + origin(site) +
                                   " asks for 2 s between requests: requests to " + site.authority() +
                                   " are paced 2 s apart."))
        << ::testing::PrintToString(log.lines);
    fetcher.http_plain(site.url("/a"));
    fetcher.http_plain(site.url("/b"));
    std::lock_guard lock(mutex);
    const std::chrono::duration<double> gap = arrived.at("/b") - arrived.at("/a");
    EXPECT_GE(gap.count(), 2.0);

    // A delay beyond the longest pause is cut to it; one below the pacing changes nothing.
    struct DelayCase {
        std::string delay;
        std::string line;  // empty: none
    };
    // 3600 is cut to 30 and logged with both numbers, while 1 lies below the default 1.5 s, so the
    // pacing stays and nothing is logged. No page is fetched here, so the long pause is never
    // waited out.
    for (const DelayCase& c : std::vector<DelayCase>{
             {"3600",
              " asks for 3600 s between requests: requests to {host} are paced 30 s apart (the longest "
              "pause Vornquist keeps)."},
             {"1", ""}}) {
        Site other;
        other.page("/robots.txt", "User-agent: *\nCrawl-delay: " + c.delay + "\n");
        LogLines lines;
        Fetcher paced(lines.sink());
        RobotsFiles files(paced, lines.sink(), true);
        EXPECT_TRUE(files.allows(other.url("/x")));
        std::string expected = c.line;
        if (!expected.empty()) {
            expected.replace(expected.find("{host}"), 6, other.authority());
            expected = "robots.txt of " + origin(other) + expected;
            EXPECT_EQ(lines.lines, std::vector<std::string>{expected});
        } else {
            EXPECT_EQ(lines.lines, std::vector<std::string>{});
        }
    }
}

// The refused page is linked from both allowed pages, so the crawler meets it twice, yet it must
// be logged once and never requested.
TEST(RobotsFiles, TheMapLeavesOutWhatTheFileRefuses) {
    Site site;
    site.page("/", html_page("Home", a("/private/plans") + a("/public")));
    site.page("/public", html_page("Public", a("/private/plans")));
    // The page really exists, so a crawler that ignored the rule would show up in the hit count.
    site.page("/private/plans", html_page("Plans"));
    site.page("/robots.txt", "User-agent: *\nDisallow: /private/\n");
    LogLines log;
    Fetcher fetcher(log.sink());
    fetcher.minimum_interval = 0s;
    RobotsFiles robots(fetcher, log.sink(), true);
    StopSignal stop;
    // The crawl gets the RobotsFiles by pointer, so it must outlive the call, and it uses the same
    // Fetcher for pages and rules.
    const CategoryMap map = crawl(site.url("/"), fetcher, log.sink(), stop, {}, {.robots = &robots});
    EXPECT_EQ(map, testing::category_map({{"Other", {site.url("/"), site.url("/public")}}}));
    EXPECT_EQ(site.hits("/private/plans"), 0);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                         "Left out by robots.txt: " + site.url("/private/plans")),
              1);

    // A server error for the file: not even the homepage is asked for.
    Site closed;
    closed.page("/", html_page("Home"));
    // With a 500 every address is refused, the start address included, and crawl() returns an
    // empty map.
    closed.status("/robots.txt", 500);
    LogLines closed_log;
    Fetcher closed_fetcher(closed_log.sink());
    RobotsFiles closed_robots(closed_fetcher, closed_log.sink(), true);
    const CategoryMap empty =
        crawl(closed.url("/"), closed_fetcher, closed_log.sink(), stop, {}, {.robots = &closed_robots});
    EXPECT_EQ(empty, testing::category_map({}));
    EXPECT_EQ(closed.hits("/"), 0);
}

// A run of typed addresses that keeps to robots.txt, then an update after the file has changed.
TEST(RobotsFiles, ARunLeavesOutRefusedPagesAndAnUpdateKeepsThem) {
    Site site;
    for (const std::string path : {"/page/1", "/private/2", "/page/3"}) {
        site.page(path, testing::paragraph_page("Pump " + path, std::string(300, 'p') + " " + path));
    }
    std::mutex rules_mutex;
    // The group for every crawler refuses everything, so pages 1 and 3 can be read only if the
    // group naming Vornquist is used in its place.
    std::string rules = "User-agent: *\nDisallow: /\n\nUser-agent: Vornquist\nDisallow: /private/\n";
    // The body is built for each request, so a later run sees rules changed in the meantime.
    site.route("/robots.txt", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(rules_mutex);
        response.set_content(rules, "text/plain");
    });
    ScratchFolder scratch;
    RunRequest request;
    request.folder = scratch.path() / "acme";
    request.project_name = "acme";
    request.mode = std::string(MODE_CUSTOM_URLS);
    request.urls = {site.url("/page/1"), site.url("/private/2"), site.url("/page/3")};
    request.options.images = false;
    request.options.robots = true;
    // Each run gets new channels, so the events of one cannot end up in the outcome of another.
    const auto run = [](const RunRequest& asked) {
        RunChannels channels;
        work(asked, channels);
        return testing::play_run(channels);
    };

    // Without the option robots.txt is never asked for, and every page is read.
    request.options.robots = false;
    // The baseline: all three pages get one hit each, which the counts further down include.
    const testing::RunOutcome unruled = run(request);
    ASSERT_EQ(unruled.final.kind, EventKind::done) << unruled.final.text();
    EXPECT_EQ(Json::parse(read_file(request.folder / "kb.json"))["pages"].size(), 3u);
    EXPECT_EQ(site.hits("/robots.txt"), 0);

    request.options.robots = true;
    // Writes to the folder that already holds three pages. The package must shrink to two, so a
    // run that is not an update does not carry the refused page over.
    const testing::RunOutcome first = run(request);
    ASSERT_EQ(first.final.kind, EventKind::done) << first.final.text();
    EXPECT_TRUE(has(first.lines, "Left out by robots.txt: " + site.url("/private/2")));
    EXPECT_EQ(site.hits("/private/2"), 1);  // the run without the option alone
    Json kb = Json::parse(read_file(request.folder / "kb.json"));
    // Stops the test here if the size is wrong, since the next line reads index 1. Page 3 moves up
    // to that place once page 2 is left out.
    ASSERT_EQ(kb["pages"].size(), 2u);
    EXPECT_EQ(kb["pages"][1]["url"], site.url("/page/3"));
    // Left out is neither read nor failed.
    EXPECT_EQ(kb["run_status"]["failed_pages"], 0);
    // A refused page does not turn the run into a partial one.
    EXPECT_EQ(kb["run_status"]["message"], "All selected pages completed.");

    // Now the file refuses page 3 too: the update may not read it, and keeps what the package had.
    {
        // The added line joins the Vornquist group, which is the last in the text. The lock must
        // be released before the run starts, or the handler would wait for it while the test waits
        // for the run.
        std::lock_guard lock(rules_mutex);
        rules += "Disallow: /page/3\n";
    }
    // An update builds on the package in the same folder, so it depends on the run before it.
    request.start = StartKind::update;
    const testing::RunOutcome update = run(request);
    ASSERT_EQ(update.final.kind, EventKind::done) << update.final.text();
    EXPECT_TRUE(has(update.lines,
                    "Kept from the earlier package: " + site.url("/page/3") + " (left out by robots.txt)"));
    EXPECT_EQ(site.hits("/page/3"), 2);  // the two runs before the update
    kb = Json::parse(read_file(request.folder / "kb.json"));
    // Page 1 and the kept page 3. Page 2 is refused as well, but the earlier package had no copy
    // of it to keep.
    ASSERT_EQ(kb["pages"].size(), 2u);
    EXPECT_EQ(kb["pages"][1]["url"], site.url("/page/3"));
    const Json changes = Json::parse(read_file(request.folder / "changes.json"));
    // A kept page is reported as not checked, not as gone: a refusal says nothing about whether
    // the page still exists.
    EXPECT_EQ(changes["not_checked"], Json::array({site.url("/page/3")}));
    EXPECT_EQ(changes["gone"], Json::array());
}

}  // namespace
}  // namespace vornquist
