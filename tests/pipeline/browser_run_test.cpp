// A whole Custom URLs run in which one page shows its text only in a browser.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pipeline/pipeline.h"
#include "core/run.h"
#include "fetch/browser.h"
#include "tests/support/browser_sandbox.h"
#include "tests/support/loopback_server.h"
#include "tests/support/run_outcome.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

// Sets an environment variable for the life of the object. Only while no other thread runs.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A Custom URLs run of `urls` without AI or images that writes only kb.json.
RunRequest custom_urls_request(const std::filesystem::path& folder, std::vector<std::string> urls) {
    RunRequest request;
    request.folder = folder;
    request.project_name = "acme";
    request.mode = "Custom URLs";
    request.options.provider = "None";
    request.options.images = false;
    request.options.formats = {"kb.json"};
    request.urls = std::move(urls);
    return request;
}

// Runs with the system's Chromium and driver, started in a sandbox. The run makes its own fetcher, which
// finds the browser on PATH and puts its folders in TMPDIR.
class BrowserRunWithChromium : public ::testing::Test {
protected:
    void SetUp() override {
        const BrowserPlaces system = default_browser_places();
        const auto driver = find_program("chromedriver", system.search_path);
        const auto browser = find_program("chromium", system.search_path);
        ASSERT_TRUE(driver && browser) << "chromedriver and chromium must be on PATH (scripts/setup.sh)";
        sandbox_.emplace(*driver, *browser);
        path_.emplace("PATH", sandbox_->search_path() + ":" + system.search_path);
        temporary_.emplace("TMPDIR", sandbox_->temporary_root().string());
    }

    // Made before TMPDIR points into the sandbox, which is to hold only what the browser leaves.
    const testing::ScratchFolder scratch_;
    std::optional<testing::BrowserSandbox> sandbox_;
    std::optional<ScopedVariable> path_;
    std::optional<ScopedVariable> temporary_;
};

TEST_F(BrowserRunWithChromium, PageThatNeedsTheBrowserIsScrapedWithSeleniumBasic) {
    testing::BrowserSandbox& sandbox = *sandbox_;
    const testing::ScratchFolder& scratch = scratch_;

    testing::LoopbackServer server;
    server.http().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::filler_page(400, "Plain"), "text/html");
    });
    server.http().Get("/scripted", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<title>Scripted</title><script>document.write('<p>' + 'Written by a script. "
            "'.repeat(20))</script>",
            "text/html");
    });
    server.start();
    const RunRequest request =
        custom_urls_request(scratch.path() / "acme", {server.url("/plain"), server.url("/scripted")});
    RunChannels channels;

    work(request, channels);
    const testing::RunOutcome outcome = testing::play_run(channels);

    const std::vector<std::string>& lines = outcome.lines;
    EXPECT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
    const std::string scripted = server.url("/scripted");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Trying selenium basic: " + scripted), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Scraped with Selenium basic: " + scripted), lines.end());

    const auto kb = nlohmann::ordered_json::parse(testing::read_file(request.folder / "kb.json"));
    ASSERT_EQ(kb["pages"].size(), 2u);
    EXPECT_EQ(kb["pages"][0]["scraping_method"], "Requests");
    EXPECT_EQ(kb["pages"][1]["scraping_method"], "Selenium basic");
    EXPECT_EQ(kb["pages"][1]["title"], "Scripted");
    EXPECT_NE(kb["pages"][1]["content"].get<std::string>().find("Written by a script. Written by a script."),
              std::string::npos);
    EXPECT_EQ(sandbox.browser_starts(), 1);
    EXPECT_EQ(sandbox.live_processes(), 0);
    EXPECT_EQ(sandbox.leftovers(), 0);
}

// A site that answers 503 with an error page of its own: the browser tiers fail on the status as the
// HTTP tiers do, so a fresh run stores no error page, and an update keeps every page of its package.
TEST_F(BrowserRunWithChromium, ErrorStatusesFailInTheBrowserTooAndAnUpdateKeepsItsPages) {
    testing::BrowserSandbox& sandbox = *sandbox_;
    const testing::ScratchFolder& scratch = scratch_;

    std::atomic<bool> failing{false};
    testing::LoopbackServer server;
    server.http().Get("/page", [&failing](const httplib::Request&, httplib::Response& response) {
        if (failing) {
            response.status = 503;
            response.set_content(testing::filler_page(400, "Error 503 The service is temporarily unavailable"),
                                 "text/html");
            return;
        }
        response.set_content(testing::filler_page(400, "Plain"), "text/html");
    });
    server.start();
    RunRequest request = custom_urls_request(scratch.path() / "acme", {server.url("/page")});
    const auto play = [](const RunRequest& asked) {
        RunChannels channels;
        work(asked, channels);
        return testing::play_run(channels);
    };
    ASSERT_EQ(play(request).final.kind, EventKind::done);
    const std::string package = testing::read_file(request.folder / "kb.json");

    failing = true;
    RunRequest fresh = request;
    fresh.folder = scratch.path() / "fresh";
    const testing::RunOutcome refused = play(fresh);
    EXPECT_EQ(refused.final.text(), "No source pages could be scraped or downloaded.");
    EXPECT_GE(sandbox.browser_starts(), 3);  // every browser tier had its try

    request.start = StartKind::update;
    const int starts = sandbox.browser_starts();
    const testing::RunOutcome update = play(request);
    EXPECT_GE(sandbox.browser_starts(), starts + 3);
    ASSERT_EQ(update.final.kind, EventKind::done) << update.final.text();
    const auto changes = nlohmann::ordered_json::parse(testing::read_file(request.folder / "changes.json"));
    ASSERT_EQ(changes["failed"].size(), 1u);
    EXPECT_NE(changes["failed"][0]["reason"].get<std::string>().find("503"), std::string::npos);
    const auto pages = [](const std::string& kb) { return nlohmann::ordered_json::parse(kb)["pages"]; };
    EXPECT_EQ(pages(testing::read_file(request.folder / "kb.json")), pages(package));
    EXPECT_EQ(sandbox.live_processes(), 0);
}

// Stop pressed while a page's first tier runs: the chain ends before its next tier, and the item ends as
// stopped, neither scraped nor failed; the run keeps what it read.
TEST(BrowserRun, StopDuringARetrievalEndsTheItemAsStopped) {
    const testing::ScratchFolder scratch;
    RunChannels channels;
    testing::LoopbackServer server;
    server.http().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::filler_page(400, "Plain"), "text/html");
    });
    server.http().Get("/stopping", [&channels](const httplib::Request&, httplib::Response& response) {
        channels.stop_signal->set();
        response.set_content("<p>Too short for a page.</p>", "text/html");
    });
    server.start();
    const std::string stopping = server.url("/stopping");
    const RunRequest request = custom_urls_request(
        scratch.path() / "acme", {server.url("/plain"), stopping, server.url("/plain") + "?again"});

    work(request, channels);
    const testing::RunOutcome outcome = testing::play_run(channels);

    const std::vector<std::string>& lines = outcome.lines;
    EXPECT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Trying requests normal: " + stopping), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Trying requests browser headers: " + stopping),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WEBSITE ABANDONED: Stopped by user. Preserving successful pages."),
              lines.end());
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.starts_with("SCRAPING/DOWNLOAD FAILED")) << line;
    }
    const auto kb = nlohmann::ordered_json::parse(testing::read_file(request.folder / "kb.json"));
    EXPECT_EQ(kb["pages"].size(), 1u);
}

}  // namespace
}  // namespace vornquist
