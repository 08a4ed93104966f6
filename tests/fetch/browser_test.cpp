// The three browser tiers with the real chromedriver and Chromium, on pages served on 127.0.0.1. After
// every test, no process that a tier started is alive and no temporary folder is left.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/stop_signal.h"
#include "fetch/browser.h"
#include "fetch/fetcher.h"
#include "tests/support/browser_sandbox.h"
#include "tests/support/loopback_server.h"
#include "tests/support/ports.h"
#include "tests/support/recording.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;
using testing::LogLines;
using testing::LoopbackServer;

using Tier = RetrievalResult (Fetcher::*)(const std::string&);

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A document that a click handler or a scroll handler adds to the page; its serialised form appears in
// the source only when the handler ran.
std::string revealed(const std::string& text) {
    return "<p class=\"revealed\">" + text + "</p>";
}

constexpr const char* REVEAL_SCRIPT = R"html(<script>
function reveal(text) {
  var p = document.createElement('p');
  p.className = 'revealed';
  p.textContent = text;
  document.body.appendChild(p);
}
</script>)html";

class BrowserTiers : public ::testing::Test {
protected:
    void SetUp() override {
        const BrowserPlaces system = default_browser_places();
        const auto driver = find_program("chromedriver", system.search_path);
        const auto browser = find_program("chromium", system.search_path);
        ASSERT_TRUE(driver && browser) << "chromedriver and chromium must be on PATH (scripts/setup.sh)";
        sandbox_ = std::make_unique<testing::BrowserSandbox>(*driver, *browser);
        fetcher_.browser_places = {sandbox_->search_path(), sandbox_->temporary_root()};
    }

    void TearDown() override {
        // Checked at once: a tier ends its processes and folder before it returns.
        EXPECT_EQ(sandbox_->live_processes(), 0);
        EXPECT_EQ(sandbox_->leftovers(), 0);
    }

    void serve(const std::string& path, const std::string& page, int status = 200) {
        server_.http().Get(path, [page, status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(page, "text/html; charset=utf-8");
        });
    }

    LogLines log_;
    Fetcher fetcher_{log_.sink()};
    std::unique_ptr<testing::BrowserSandbox> sandbox_;
    LoopbackServer server_;
};

TEST_F(BrowserTiers, WithoutDriverOrBrowserEveryTierFailsAndStartsNothing) {
    const std::vector<std::vector<std::string>> installed = {{"chromedriver"}, {"chromium"}, {}};
    for (const auto& programs : installed) {
        fetcher_.browser_places.search_path = sandbox_->search_path_with(programs);
        for (const Tier tier :
             {&Fetcher::browser_basic, &Fetcher::browser_scroll, &Fetcher::browser_expand}) {
            EXPECT_EQ(failure_of([&] { (fetcher_.*tier)(server_.url("/")); }), "Selenium is not installed");
            EXPECT_EQ(sandbox_->leftovers(), 0);  // not even a temporary folder
        }
    }
    EXPECT_EQ(sandbox_->browser_starts(), 0);
}

TEST_F(BrowserTiers, ScriptInsertedTextComesThroughTheFullChain) {
    // Too short for the HTTP tiers as sent; the browser runs the script that writes the text.
    serve("/scripted",
          "<script>document.write('<p>' + 'Only a script writes this sentence. '.repeat(12))</script>");
    server_.start();
    const std::string url = server_.url("/scripted");

    const RetrievalResult result = fetcher_.get(url);

    EXPECT_EQ(result.label, "Selenium basic");
    EXPECT_EQ(result.final_url, url);
    EXPECT_TRUE(has(result.markup, "Only a script writes this sentence. Only a script")) << result.markup;
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"Trying requests normal: " + url,
                                                    "Trying requests browser headers: " + url,
                                                    "Trying selenium basic: " + url}));
    // The program's own switches reach the browser (the driver sorts the command line it builds), and one
    // browser served the one tier.
    std::vector<std::string> ours;
    for (const std::string& argument : sandbox_->last_browser_arguments()) {
        if (argument == "--headless=new" || argument == "--disable-gpu" || argument == "--no-sandbox") {
            ours.push_back(argument);
        }
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"--disable-gpu", "--headless=new", "--no-sandbox"}));
    EXPECT_EQ(sandbox_->browser_starts(), 1);
}

TEST_F(BrowserTiers, ScrollingModesScrollFiveTimes) {
    // Each scroll event adds a tall block, so the next scroll to the bottom moves again.
    serve("/feed", std::string("<html><body>") + REVEAL_SCRIPT + R"html(
<div style="height: 3000px">The feed starts here.</div>
<script>
var additions = 0;
window.addEventListener('scroll', function () {
  additions += 1;
  reveal('Addition ' + additions);
  var block = document.createElement('div');
  block.style.height = '3000px';
  document.body.appendChild(block);
});
</script></body></html>)html");
    server_.start();
    const std::string url = server_.url("/feed");

    const RetrievalResult basic = fetcher_.browser_basic(url);
    EXPECT_EQ(basic.label, "Selenium basic");
    EXPECT_FALSE(has(basic.markup, revealed("Addition 1")));

    // Without disclosure elements, expand is scroll with another label.
    for (const auto& [tier, label] : {std::pair{&Fetcher::browser_scroll, "Selenium scroll"},
                                      std::pair{&Fetcher::browser_expand, "Selenium expand"}}) {
        const RetrievalResult result = (fetcher_.*tier)(url);
        EXPECT_EQ(result.label, label);
        EXPECT_EQ(result.final_url, url);
        EXPECT_TRUE(has(result.markup, revealed("Addition 5"))) << label << ": " << result.markup;
    }
}

TEST_F(BrowserTiers, ExpandClicksEveryDisclosureElementAndIgnoresFailedClicks) {
    serve("/faq", std::string("<html><body>") + REVEAL_SCRIPT + R"html(
<details open onclick="reveal('Open details clicked')"><summary>One</summary>Answer one.</details>
<details onclick="reveal('Closed details clicked')"><summary>Two</summary>Answer two.</details>
<button aria-expanded="false" onclick="reveal('First button clicked'); document.getElementById('gone').remove()">A</button>
<button aria-expanded="false" id="gone" onclick="reveal('Removed button clicked')">B</button>
<div aria-expanded="false" onclick="reveal('Last control clicked')">C</div>
<button aria-expanded="true" onclick="reveal('Expanded button clicked')">D</button>
<button aria-expanded="False" onclick="reveal('Other spelling clicked')">E</button>
<p>Some text for the page to count as one.</p>
</body></html>)html");
    serve("/leaving", R"html(<html><body>
<button aria-expanded="false" onclick="location.href = '/landing'">Go</button>
<p>The page that a click leaves behind.</p></body></html>)html");
    serve("/landing", "<html><body><p>The landing page that the click opened.</p></body></html>");
    serve("/failing", R"html(<html><body>
<button aria-expanded="false" onclick="location.href = '/unavailable'">Go</button>
<p>The page that a click leaves for the server's error page.</p></body></html>)html");
    serve("/unavailable", testing::filler_page(300, "Down for maintenance"), 503);
    server_.start();

    const RetrievalResult expanded = fetcher_.browser_expand(server_.url("/faq"));
    EXPECT_EQ(expanded.label, "Selenium expand");
    for (const char* text :
         {"Open details clicked", "Closed details clicked", "First button clicked", "Last control clicked"}) {
        EXPECT_TRUE(has(expanded.markup, revealed(text))) << text;
    }
    for (const char* text : {"Removed button clicked", "Expanded button clicked", "Other spelling clicked"}) {
        EXPECT_FALSE(has(expanded.markup, revealed(text))) << text;
    }

    const RetrievalResult left = fetcher_.browser_expand(server_.url("/leaving"));
    EXPECT_EQ(left.final_url, server_.url("/landing"));
    EXPECT_TRUE(has(left.markup, "The landing page that the click opened.")) << left.markup;
    // A click that opens the server's error page fails the tier as the navigation would have.
    EXPECT_EQ(failure_of([&] { fetcher_.browser_expand(server_.url("/failing")); }),
              "HTTP 503 Service Unavailable");
}

TEST_F(BrowserTiers, SlowPageTimesOutAndTheNextTierStartsAFreshBrowser) {
    // Shared with the server's thread, which may still be waking from its wait when the test ends.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
        int visits = 0;
    };
    const auto gate = std::make_shared<Gate>();
    server_.http().Get("/slow", [gate](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(gate->mutex);
        if (++gate->visits == 1) {
            // Longer than the 15 s load limit, unless the test is over first.
            gate->released.wait_for(lock, 25s, [&] { return gate->done; });
        }
        response.set_content(testing::filler_page(400, "Slow"), "text/html");
    });
    server_.start();
    const std::string url = server_.url("/slow");

    const std::string message = failure_of([&] { fetcher_.browser_basic(url); });
    EXPECT_TRUE(has(message, "Timed out receiving message from renderer")) << message;
    EXPECT_EQ(sandbox_->live_processes(), 0);
    EXPECT_EQ(sandbox_->leftovers(), 0);

    const RetrievalResult result = fetcher_.browser_basic(url);
    EXPECT_EQ(result.label, "Selenium basic");
    EXPECT_TRUE(has(result.markup, "The quick brown fox"));
    EXPECT_EQ(sandbox_->browser_starts(), 2);
    {
        std::lock_guard lock(gate->mutex);
        gate->done = true;
        EXPECT_EQ(gate->visits, 2);
    }
    gate->released.notify_all();
}

TEST_F(BrowserTiers, FailingScrollScriptFailsTheTier) {
    serve("/bodiless", "<html><body><p>Gone soon.</p><script>document.body.remove()</script></body></html>");
    server_.start();
    const std::string message = failure_of([&] { fetcher_.browser_scroll(server_.url("/bodiless")); });
    EXPECT_TRUE(has(message, "javascript error")) << message;
}

// A page that does not load fails the tier with the cause: Chromium's own error page names the network
// error, and a server's error page its status, as in the HTTP tiers. A document whose status the browser
// does not know (an address that is no HTTP one) is a page.
TEST_F(BrowserTiers, PagesThatDoNotLoadFailWithTheirCause) {
    serve("/missing", testing::filler_page(300, "Our own not-found page"), 404);
    serve("/busy", testing::filler_page(300, "Our own busy page"), 429);
    server_.http().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/missing");
    });
    serve("/fine", testing::filler_page(300, "Our own page"));
    server_.start();

    struct Case {
        std::string url;
        std::string expected;  // part of the failure, or of the page
        bool page;
    };
    const std::vector<Case> cases = {
        {testing::refused_url("/"), "ERR_CONNECTION_REFUSED", false},
        {"http://no-such-host.invalid/", "ERR_NAME_NOT_RESOLVED", false},
        // Chromium refuses this port itself and calls the navigation a success.
        {"http://127.0.0.1:9/",
         "Chromium could not load the page: net::ERR_UNSAFE_PORT (port blocked by the browser)", false},
        {server_.url("/missing"), "HTTP 404 Not Found", false},
        {server_.url("/busy"), "HTTP 429 Too Many Requests", false},
        {server_.url("/moved"), "HTTP 404 Not Found", false},
        {server_.url("/fine"), "Our own page", true},
        {"data:text/html,<p>Written into the address itself.</p>", "Written into the address itself.", true},
    };
    for (const Case& item : cases) {
        if (item.page) {
            const RetrievalResult result = fetcher_.browser_basic(item.url);
            EXPECT_TRUE(has(result.markup, item.expected)) << item.url;
            EXPECT_EQ(result.final_url, item.url);
        } else {
            const std::string message = failure_of([&] { fetcher_.browser_basic(item.url); });
            EXPECT_TRUE(has(message, item.expected)) << item.url << ": " << message;
        }
        EXPECT_EQ(sandbox_->live_processes(), 0) << item.url;
        EXPECT_EQ(sandbox_->leftovers(), 0) << item.url;
    }

    // Through the full chain, an address that no tier can load ends with the usual failure.
    const std::string url = testing::refused_url("/");
    const std::string message = failure_of([&] { fetcher_.get(url); });
    EXPECT_TRUE(message.starts_with("All retrieval methods failed: requests_normal: ")) << message;
    for (const char* tier : {"selenium_basic", "selenium_scroll", "selenium_expand"}) {
        EXPECT_TRUE(has(message, std::string(tier) + ": unknown error: net::ERR_CONNECTION_REFUSED"))
            << message;
    }
}

// A server that answers every request with its error page, long enough to pass for a page: every tier
// fails with the status, and the error page never comes back as the page.
TEST_F(BrowserTiers, ServerErrorPageFailsEveryTier) {
    server_.http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content(testing::filler_page(2000, "Service temporarily unavailable"), "text/html");
    });
    server_.start();
    const std::string url = server_.url("/article");

    std::string expected = "All retrieval methods failed: ";
    std::vector<std::string> tried;
    for (const char* tier : {"requests_normal", "requests_browser_headers", "selenium_basic",
                             "selenium_scroll", "selenium_expand"}) {
        expected += std::string(tried.empty() ? "" : " | ") + tier + ": HTTP 503 Service Unavailable";
        std::string name = tier;
        std::replace(name.begin(), name.end(), '_', ' ');
        tried.push_back("Trying " + name + ": " + url);
    }
    EXPECT_EQ(failure_of([&] { fetcher_.get(url); }), expected);
    EXPECT_EQ(log_.lines, tried);
    EXPECT_EQ(sandbox_->browser_starts(), 3);
}

// A Stop while a tier runs ends the chain before the next tier starts: no further browser is started.
TEST_F(BrowserTiers, StopEndsTheChainBeforeTheNextTier) {
    struct Case {
        std::string stopping_tier;  // as the chain's log line names it
        int browser_starts;
    };
    const std::vector<Case> cases = {{"requests normal", 0}, {"selenium basic", 1}};
    const std::string url = testing::refused_url("/");
    for (const Case& item : cases) {
        std::vector<std::string> lines;
        auto stop = std::make_shared<StopSignal>();
        Fetcher fetcher([&](const std::string& line) {
            lines.push_back(line);
            if (line == "Trying " + item.stopping_tier + ": " + url) {
                stop->set();
            }
        });
        fetcher.stop_signal = stop;
        fetcher.browser_places = {sandbox_->search_path(), sandbox_->temporary_root()};
        const int starts_before = sandbox_->browser_starts();

        EXPECT_THROW(fetcher.get(url), StoppedError) << item.stopping_tier;
        EXPECT_EQ(lines.back(), "Trying " + item.stopping_tier + ": " + url);
        EXPECT_EQ(sandbox_->browser_starts() - starts_before, item.browser_starts) << item.stopping_tier;
    }
}

// Every file and folder under `folder`, with the size of each file.
std::vector<std::pair<std::string, std::uintmax_t>> tree_of(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::uintmax_t>> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        tree.emplace_back(entry.path().string(), entry.is_regular_file() ? entry.file_size() : 0);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

// Pages that try to leave the browser's sandbox or to hold it: a dialog on load, an attachment, a script
// that never yields. The page is read or the tier fails within its limits, and the user's home (a
// scratch one here) is left as it was: no download, no crash reports, no caches.
TEST_F(BrowserTiers, HostilePagesStayInsideTheSandboxAndTheLimits) {
    const testing::ScratchFolder home;
    std::ofstream(home.path() / "note.txt") << "the user's own file";
    const auto home_before = tree_of(home.path());
    const std::optional<std::string> old_home =
        std::getenv("HOME") != nullptr ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home.path().c_str(), 1);

    const std::string text = std::string(300, 'w');
    serve("/alert", "<html><body><script>alert('Read me first')</script><p>" + text + "</p></body></html>");
    serve("/attachment",
          "<html><body><p>" + text + "</p><script>location.href = '/evil.bin'</script></body></html>");
    std::atomic<int> attachments{0};
    server_.http().Get("/evil.bin", [&attachments](const httplib::Request&, httplib::Response& response) {
        ++attachments;
        response.set_header("Content-Disposition", "attachment; filename=\"evil.bin\"");
        response.set_content(std::string(std::size_t{1} << 20, 'x'), "application/octet-stream");
    });
    serve("/endless", "<html><body><p>" + text +
                          "</p><script>setTimeout(() => { while (true) {} }, 100)</script></body></html>");
    server_.start();
    fetcher_.browser_limits.script = 2s;
    fetcher_.browser_limits.quit = 1s;

    struct Case {
        std::string path;
        Tier tier;
        // The beginnings of the messages it may fail with instead of reading the page; none when the page
        // must be read.
        std::vector<std::string> failures;
    };
    const std::vector<Case> cases = {
        {"/alert", &Fetcher::browser_basic, {}},
        // Scrolling gives the download its time.
        {"/attachment", &Fetcher::browser_scroll, {}},
        // The loop starts 100 ms after the script runs. The tier may read the source within those 100 ms;
        // later, the page's script runs into the tier's limit, or the load into the page-load limit.
        {"/endless",
         &Fetcher::browser_basic,
         {"The page's script did not finish within 2 seconds",
          // The driver names the seconds it waited, which is what was left of the limit.
          "timeout: Timed out receiving message from renderer: ",
          "The browser tier took longer than 120 seconds"}},
    };
    for (const Case& item : cases) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<RetrievalResult> result;
        std::string failure;
        try {
            result = (fetcher_.*item.tier)(server_.url(item.path));
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        if (result) {
            EXPECT_TRUE(has(result->markup, text)) << item.path << ": " << result->markup;
        } else {
            EXPECT_TRUE(std::any_of(item.failures.begin(), item.failures.end(),
                                    [&](const std::string& start) { return failure.rfind(start, 0) == 0; }))
                << item.path << ": " << failure;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, fetcher_.browser_limits.tier + 10s) << item.path;
        EXPECT_EQ(sandbox_->live_processes(), 0) << item.path;
    }
    EXPECT_GE(attachments.load(), 1);

    if (old_home) {
        ::setenv("HOME", old_home->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(tree_of(home.path()), home_before);
}

// A driver that misbehaves, after its browser has started helpers inside and outside its process group:
// the tier fails with the cause within its limits (shortened here), and nothing is left behind.
TEST(BrowserCleanUp, MisbehavingDriversFailTheTierInTimeAndEndEverything) {
    struct Case {
        std::string mode;  // the fake driver's fault
        Tier tier;
        std::chrono::milliseconds tier_limit;
        std::string message;
        std::chrono::milliseconds at_most;
    };
    const std::vector<Case> cases = {
        {"", &Fetcher::browser_basic, 120s, "unknown error: the fake driver cannot quit", 10s},
        {"silent-status", &Fetcher::browser_basic, 120s,
         "ChromeDriver did not become ready within 2 seconds", 4s},
        // The script's limit, then the quit's, then its processes are killed.
        {"endless-script", &Fetcher::browser_basic, 120s,
         "The page's script did not finish within 2 seconds", 5s},
        // The first click that hangs ends the clicks, after the 2.5 s of scrolling.
        {"endless-clicks", &Fetcher::browser_expand, 120s,
         "The page's script did not finish within 2 seconds", 8s},
        {"endless-navigation", &Fetcher::browser_basic, 3s, "The browser tier took longer than 3 seconds",
         5s},
        {"huge-source", &Fetcher::browser_basic, 120s, "The page is larger than 64 MiB", 20s},
    };
    for (const Case& item : cases) {
        testing::BrowserSandbox sandbox(FAKE_CHROMEDRIVER, "/bin/true");
        std::ofstream(std::filesystem::path(sandbox.search_path()) / "fake-driver-mode") << item.mode;
        Fetcher fetcher(nullptr);
        fetcher.browser_places = {sandbox.search_path(), sandbox.temporary_root()};
        fetcher.browser_limits = {.driver_start = 2s, .script = 2s, .quit = 1s, .tier = item.tier_limit};
        const auto start = std::chrono::steady_clock::now();
        const std::string message = failure_of([&] { (fetcher.*item.tier)("http://127.0.0.1:1/"); });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(message, item.message) << item.mode;
        EXPECT_LT(took, item.at_most) << item.mode;
        EXPECT_EQ(sandbox.live_processes(), 0) << item.mode;
        EXPECT_EQ(sandbox.leftovers(), 0) << item.mode;
    }
}

}  // namespace
}  // namespace vornquist
