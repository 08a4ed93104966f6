/*
 * Runs the whole pipeline against a loopback server and compares what comes out, the log lines,
 * progress events, final event and files on disk, with exact expectations. The fixture starts the
 * server and fills in a request; a test then sets the addresses, often from a pattern of successes
 * and failures, and hands the request to `run_work`, which returns once the run has ended. To act
 * in the middle of a run, a test sets `on_page_` beforehand, and the server calls it while a
 * numbered page is being requested. The last test brings its own server, because it needs pages
 * with menus and banners around the text.
 */
#include "pipeline/pipeline.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/knowledge.h"
#include "core/run.h"
#include "extraction/extraction.h"
#include "tests/support/browser_absent.h"
#include "tests/support/loopback_server.h"
#include "tests/support/ports.h"
#include "tests/support/run_outcome.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::read_file;
using testing::RunOutcome;
using testing::ScratchFolder;

// The browser tiers have tests of their own; here they fail at once, as without a browser.
const auto* const BROWSER_ABSENT = ::testing::AddGlobalTestEnvironment(new testing::BrowserAbsent);

// Runs `work` on this thread and collects what it posted.
RunOutcome run_work(const RunRequest& request, const RunChannels& channels) {
    // The run ends before anything reads its events, so they wait in the channels until `play_run`
    // collects them. This suits lists of addresses; a run that waits for a pick of pages would
    // need a thread of its own.
    work(request, channels);
    return testing::play_run(channels);
}

// `rfind` with start 0 can match only at the beginning of a line, so "[" counts "[1/3] ..." but
// not a line with a bracket further on.
std::size_t count_starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// Keeps the keys in the order of the file, which the comparison of a dumped `run_status` relies
// on. Text that is not JSON throws and so fails the test.
nlohmann::ordered_json read_json(const fs::path& file) {
    return nlohmann::ordered_json::parse(read_file(file));
}

class PipelineTest : public ::testing::Test {
protected:
    // The page callback looks at `on_page_` at each request, not now, so a test can still set it
    // after this has run. It is checked first because calling an empty `std::function` throws.
    void SetUp() override {
        testing::serve_numbered_pages(server_, [this](int n) {
            if (on_page_) {
                on_page_(n);
            }
        });
        server_.http().Get("/files/manual.pdf", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(20000, 'x'), "application/pdf");
        });
        server_.start();
        // Neither "projects" nor "acme" is created here: the run has to make both levels, and
        // tests that need something in the folder beforehand create it themselves.
        request_.folder = scratch_.path() / "projects" / "acme";
        request_.project_name = "acme";
        request_.mode = "Custom URLs";
        request_.options.provider = "None";
        request_.options.images = false;
        request_.options.formats = {"kb.json"};
    }

    // Every page gets a host text of its own (user information counts), so pacing never slows the
    // test down: "http://p{n}@127.0.0.1:{port}/page/{n}".
    std::string page(int n) const { return testing::numbered_page(server_, n); }
    // Gives the refused address plus the number, ending in "/missing/4" for item 4. Such a request
    // never reaches `server_`, so `on_page_` is not called for it.
    std::string failing(int n) const { return refused_ + std::to_string(n); }
    // "S" for an address that succeeds, "F" for one that fails, numbered by position.
    std::vector<std::string> addresses(const std::string& pattern) const {
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // Numbers start at 1 and count both kinds: "SFS" gives page 1, failing address 2 and
            // page 3. `on_page_` therefore receives the item's position in the list.
            const int n = static_cast<int>(i) + 1;
            urls.push_back(pattern[i] == 'S' ? page(n) : failing(n));
        }
        return urls;
    }

    // Declared first and so destroyed last: the folder outlives the server and everything else
    // that a test uses.
    ScratchFolder scratch_;
    LoopbackServer server_;
    const std::string refused_ = testing::refused_url("/missing/");
    RunRequest request_;
    RunChannels channels_;
    std::function<void(int)> on_page_;
};

// Covers both ways of retrieval in one list, with the document between two pages so that a mix-up
// in order would show.
TEST_F(PipelineTest, CustomUrlsRunFromEventsToFiles) {
    const std::string document = server_.url("/files/manual.pdf");
    request_.urls = {page(1), document, page(2)};
    request_.options.formats = {"Markdown"};  // kb.json is written whatever the formats say

    const RunOutcome outcome = run_work(request_, channels_);

    const std::string folder = request_.folder.string();
    const std::string rule(41, '=');
    // The whole list is compared, so one extra, missing or moved line fails the test. The phase
    // banner counts as a single line with line breaks inside it.
    const std::vector<std::string> expected = {
        "Project folder initialized securely at: " + folder,
        rule + "\nPHASE 2: DEEP SCRAPING\n" + rule,
        "[1/3] " + page(1),
        "Trying requests normal: " + page(1),
        "Scraped with Requests: " + page(1),
        "[2/3] " + document,
        "Downloading document/media file: " + document,
        "[3/3] " + page(2),
        "Trying requests normal: " + page(2),
        "Scraped with Requests: " + page(2),
        "Files created in: " + folder,
    };
    EXPECT_EQ(outcome.lines, expected);
    EXPECT_EQ(outcome.final.kind, EventKind::done);
    EXPECT_EQ(outcome.final.text(), "Package saved: " + folder);
    // Progress beside the log lines: each item's event comes right before its "[n/N]" line.
    ASSERT_EQ(outcome.progress.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [progress, next_line] = outcome.progress[i];
        EXPECT_EQ(progress.stage, Stage::scraping);
        EXPECT_EQ(progress.position, i + 1);
        EXPECT_EQ(progress.total, 3u);
        EXPECT_EQ(next_line, "[" + std::to_string(i + 1) + "/3] " + request_.urls[i]);
    }

    // The size is asserted before the pages are indexed, because reading past the end of a
    // constant JSON array is undefined.
    const auto kb = read_json(request_.folder / "kb.json");
    ASSERT_EQ(kb["pages"].size(), 3u);
    EXPECT_EQ(kb["pages"][0]["title"], "Page 1");
    EXPECT_EQ(kb["pages"][1]["title"], "manual.pdf");
    EXPECT_EQ(kb["pages"][1]["scraping_method"], "Direct Download");
    EXPECT_EQ(kb["pages"][2]["scraping_method"], "Requests");
    // Compared as text, so the order of the four keys is checked along with their values.
    EXPECT_EQ(
        kb["run_status"].dump(),
        R"({"status":"complete","successful_pages":3,"failed_pages":0,"message":"All selected pages completed."})");
    // The image map is written even when images are switched off, with an empty list.
    EXPECT_EQ(read_file(request_.folder / "image_map.json"), "{\n  \"images\": []\n}");
    EXPECT_EQ(read_file(request_.folder / "downloads" / "manual.pdf"), std::string(20000, 'x'));
    EXPECT_FALSE(fs::exists(request_.folder / "kb_backup.json"));
}

// Two rules end a run early: too large a share of failures once ten items are tried, and 20
// failures in a row. Abandoning a site still saves a package if at least one page succeeded; with
// none, the run ends in an error whether or not it was abandoned.
TEST_F(PipelineTest, AbandonmentRules) {
    struct Case {
        std::string pattern;  // the items of the list; "S" succeeds, "F" fails
        std::string reason;   // empty when the stage runs to the end
        std::size_t items_tried;
        std::string error;  // empty when the run ends with a package
    };
    // Fifty successes keep the share of failures low, 20 of 70 or 29%, so that only the row of 20
    // failures can end this run.
    const std::string fifty(50, 'S');
    // Nine failures are too few for the share rule, while 7 of 10 is enough. In the fourth case
    // item 10 brings the share to 7 of 10 as well, but it is a success and the run goes on; the
    // failure of item 11 ends it at 8 of 11, 72.7% shown as 73%. The last case never gets above
    // one half.
    const std::vector<Case> cases = {
        {"FFFFFFFFFFSS", "10 of 10 selected items failed (100%)", 10,
         "No source pages could be scraped or downloaded."},
        {"FFFFFFFFF", "", 9, "No source pages could be scraped or downloaded."},
        {"SSSFFFFFFFS", "7 of 10 selected items failed (70%)", 10, ""},
        {"SSFFFFFFFSFS", "8 of 11 selected items failed (73%)", 11, ""},
        {fifty + std::string(20, 'F') + "S", "20 consecutive attempts failed", 70, ""},
        {"SFSFSFSFSFSFS", "", 13, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A folder for each case, so that a `kb.json` from one case cannot be taken for the output
        // of the next.
        ScratchFolder folder;
        request_.folder = folder.path() / "run";
        request_.urls = addresses(c.pattern);
        // Fresh channels for each case keep the events of one run out of the next one's outcome.
        const RunChannels channels;
        const RunOutcome outcome = run_work(request_, channels);

        // Only the items tried count: "SSSFFFFFFFS" cut to 10 leaves 7 failures and 3 successes,
        // and the S after them appears in no total.
        const std::string tried = c.pattern.substr(0, c.items_tried);
        const auto failures = static_cast<std::size_t>(std::count(tried.begin(), tried.end(), 'F'));
        const std::size_t successes = tried.size() - failures;
        EXPECT_EQ(count_starting_with(outcome.lines, "["), c.items_tried);
        EXPECT_EQ(
            count_starting_with(outcome.lines, "SCRAPING/DOWNLOAD FAILED: All retrieval methods failed: "),
            failures);
        EXPECT_EQ(count_starting_with(outcome.lines, "WEBSITE ABANDONED: "), c.reason.empty() ? 0u : 1u);
        if (!c.reason.empty()) {
            EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(),
                                "WEBSITE ABANDONED: " + c.reason + ". Preserving successful pages."),
                      outcome.lines.end());
        }
        if (!c.error.empty()) {
            EXPECT_EQ(outcome.final.kind, EventKind::error);
            EXPECT_EQ(outcome.final.text(), c.error);
            EXPECT_FALSE(fs::exists(request_.folder / "kb.json"));
            // No package exists after an error, so the checks below would have no file to read.
            continue;
        }
        const auto status = read_json(request_.folder / "kb.json")["run_status"];
        // Failures alone do not make a package partial: the alternating case has six of them and
        // is still "complete". Only abandonment does.
        EXPECT_EQ(status["status"], c.reason.empty() ? "complete" : "partial");
        EXPECT_EQ(status["successful_pages"], successes);
        EXPECT_EQ(status["failed_pages"], failures);
        EXPECT_EQ(status["message"], c.reason.empty() ? "All selected pages completed." : c.reason);
        EXPECT_EQ(outcome.final.kind, EventKind::done);
        EXPECT_EQ(outcome.final.text(), (c.reason.empty() ? "Package saved: " : "PARTIAL package saved: ") +
                                            request_.folder.string());
    }
}

TEST_F(PipelineTest, StopEndsTheStageBeforeTheNextItem) {
    // Stop arrives while item 5 of 10 is being retrieved: item 5 still counts, item 6 never starts.
    on_page_ = [this](int n) {
        // The signal is set while the server handles the request, so it is already there when the
        // retrieval of item 5 returns.
        if (n == 5) {
            channels_.stop_signal->set();
        }
    };
    request_.urls = addresses("SSSSSSSSSS");
    const RunOutcome outcome = run_work(request_, channels_);
    EXPECT_EQ(count_starting_with(outcome.lines, "["), 5u);
    // One more line follows the abandonment line, hence the second from the end. With fewer than
    // two lines the subtraction wraps around and `at` throws.
    EXPECT_EQ(outcome.lines.at(outcome.lines.size() - 2),
              "WEBSITE ABANDONED: Stopped by user. Preserving successful pages.");
    EXPECT_EQ(outcome.final.text(), "PARTIAL package saved: " + request_.folder.string());
    EXPECT_EQ(read_json(request_.folder / "kb.json")["run_status"]["successful_pages"], 5);
}

// Stop matters only when there is a next item to hold back. Here all three pages are in when it
// could take effect, so neither the final text nor the status mentions it.
TEST_F(PipelineTest, StopDuringTheLastItemLeavesTheRunComplete) {
    on_page_ = [this](int n) {
        if (n == 3) {
            channels_.stop_signal->set();
        }
    };
    request_.urls = addresses("SSS");
    const RunOutcome outcome = run_work(request_, channels_);
    EXPECT_EQ(outcome.final.text(), "Package saved: " + request_.folder.string());
    EXPECT_EQ(read_json(request_.folder / "kb.json")["run_status"]["status"], "complete");
}

TEST_F(PipelineTest, SnapshotFollowsEverySuccessAndGoesAtTheEnd) {
    const fs::path snapshot = request_.folder / "kb_backup.json";
    std::vector<std::size_t> pages_in_snapshot;  // as seen when each page was requested
    on_page_ = [&](int) {
        // Runs while the page is requested, before its own result can be in the snapshot, so it
        // sees what the earlier items left.
        pages_in_snapshot.push_back(fs::exists(snapshot) ? read_json(snapshot)["pages"].size() : 0);
        if (fs::exists(snapshot)) {
            // The status belongs to the finished `kb.json` alone; a snapshot holds just the pages
            // so far.
            EXPECT_FALSE(read_json(snapshot).contains("run_status"));
        }
    };
    request_.urls = addresses("SFSS");
    const RunOutcome outcome = run_work(request_, channels_);
    // Three entries for four items, as the refused item 2 never reaches the server. Page 1 finds
    // no snapshot, page 3 finds one page in it and page 4 finds two: the failure in between added
    // nothing and lost nothing.
    EXPECT_EQ(pages_in_snapshot, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(outcome.final.kind, EventKind::done);
    EXPECT_FALSE(fs::exists(snapshot));
}

TEST_F(PipelineTest, RunStartRemovesTemporaryFilesThatKilledRunsLeft) {
    const fs::path downloads = request_.folder / "downloads";
    const fs::path images = request_.folder / "images";
    // One leftover for each place that is cleaned: the project folder itself, downloads and
    // images. Their names share a leading dot and a ".tmp-" part before the ending.
    const std::vector<fs::path> leftovers = {request_.folder / ".kb_backup.json.tmp-q8Zk2P",
                                             downloads / ".manual.pdf.tmp-Xy12ab",
                                             images / ".home-001.png.tmp-Qw34er"};
    // The file in "nested" has the name of a leftover but stays, since the cleaning does not go
    // down into subfolders. The others sit beside leftovers and differ in name.
    const std::vector<fs::path> kept = {request_.folder / "notes.txt", downloads / "manual.pdf",
                                        downloads / "nested" / ".old.pdf.tmp-Xy12ab",
                                        images / "home-001.png"};
    fs::create_directories(downloads / "nested");
    fs::create_directories(images);
    for (const fs::path& file : leftovers) {
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // the run starts.
        std::ofstream(file) << "part of a file";
    }
    for (const fs::path& file : kept) {
        std::ofstream(file) << "the user's own";
    }
    // A single page without images or documents, so the run itself has no reason to write any of
    // the kept files.
    request_.urls = addresses("S");
    EXPECT_EQ(run_work(request_, channels_).final.kind, EventKind::done);
    for (const fs::path& file : leftovers) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    for (const fs::path& file : kept) {
        EXPECT_EQ(read_file(file), "the user's own") << file;
    }
}

TEST_F(PipelineTest, SnapshotStaysWhenTheRunFailsAfterASuccess) {
    // kb.json cannot be written where a folder of that name stands.
    fs::create_directories(request_.folder / "kb.json" / "occupied");
    // Both pages are read before the final write fails, so the snapshot that stays behind holds
    // two pages and nothing that was read is lost.
    request_.urls = addresses("SS");
    const RunOutcome outcome = run_work(request_, channels_);
    EXPECT_EQ(outcome.final.kind, EventKind::error);
    EXPECT_NE(outcome.final.text().find("kb.json"), std::string::npos) << outcome.final.text();
    EXPECT_EQ(read_json(request_.folder / "kb_backup.json")["pages"].size(), 2u);
}

// Each item is counted twice here, as a success for its page and as a failure for the snapshot, so
// two items give 2 and 2. The two totals need not add up to the length of the list.
TEST_F(PipelineTest, UnwritableSnapshotCountsTheItemAsFailedButKeepsThePage) {
    // An empty folder named like the snapshot: renaming a file over it fails, removing it at the end works.
    fs::create_directories(request_.folder / "kb_backup.json");
    request_.urls = addresses("SS");
    const RunOutcome outcome = run_work(request_, channels_);
    EXPECT_EQ(count_starting_with(outcome.lines, "SCRAPING/DOWNLOAD FAILED: "), 2u);
    EXPECT_EQ(outcome.final.kind, EventKind::done);
    const auto status = read_json(request_.folder / "kb.json")["run_status"];
    EXPECT_EQ(status["successful_pages"], 2);
    EXPECT_EQ(status["failed_pages"], 2);
    EXPECT_EQ(status["status"], "complete");
}

TEST_F(PipelineTest, FolderThatCannotBeCreatedEndsTheRun) {
    // A regular file in the place of a parent folder makes the creation fail with the system's
    // "Not a directory", which the final text passes on.
    const fs::path blocker = scratch_.path() / "a-file";
    { std::ofstream(blocker) << "not a folder"; }
    request_.folder = blocker / "project";
    request_.urls = addresses("S");
    const RunOutcome outcome = run_work(request_, channels_);
    // The folder comes before everything else, so not even the first log line is posted.
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_EQ(outcome.final.kind, EventKind::error);
    EXPECT_EQ(outcome.final.text(),
              "Could not create the project folder " + request_.folder.string() + ": Not a directory");
}

// The fixture leaves `urls` empty. Unlike the failure above, this one comes after a first log line
// has been posted.
TEST_F(PipelineTest, EmptyAddressListEndsTheRun) {
    const RunOutcome outcome = run_work(request_, channels_);
    EXPECT_EQ(outcome.lines.size(), 1u);
    EXPECT_EQ(outcome.final.kind, EventKind::error);
    EXPECT_EQ(outcome.final.text(), "No pages were selected.");
}

// kb.json follows the text scope of the run and nothing else: without the option it is the document
// that whole-page extraction gives, byte for byte, and with it the document of the main texts.
TEST(MainContentRun, KbJsonFollowsTheTextScope) {
    LoopbackServer server;
    testing::serve_furnished_pages(server);
    server.start();
    for (const bool main_content : {false, true}) {
        SCOPED_TRACE(main_content ? "main content only" : "whole page");
        // A new folder for each pass, so the second run cannot find the first one's package.
        ScratchFolder scratch;
        RunRequest request;
        request.folder = scratch.path() / "acme";
        request.project_name = "acme";
        request.mode = "Custom URLs";
        request.options.provider = "None";
        request.options.images = false;
        request.options.formats = {"kb.json"};
        request.options.main_content = main_content;
        std::vector<Page> expected_pages;
        for (int n = 1; n <= 2; ++n) {
            const std::string url = testing::numbered_page(server, n);
            request.urls.push_back(url);
            // The expected text comes from calling the extraction directly on the HTML of the same
            // page, with the scope that the option should select. The test thus checks that the
            // run passes the scope on, not how extraction works.
            PageContent content =
                extract_page(testing::furnished_page(n), url,
                             main_content ? TextScope::MAIN_CONTENT : TextScope::WHOLE_PAGE);
            expected_pages.push_back({url, content.title, content.text, content.images, "Requests"});
        }

        RunChannels channels;
        const RunOutcome outcome = run_work(request, channels);

        ASSERT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
        Json expected = knowledge_from(expected_pages, "acme");
        // `knowledge_from` is given only the pages and the project name, so the status is taken
        // from the file itself and checked separately. The byte comparison then covers all the
        // rest.
        expected["run_status"] = read_json(request.folder / "kb.json")["run_status"];
        EXPECT_EQ(expected["run_status"]["status"], "complete");
        EXPECT_EQ(read_file(request.folder / "kb.json"), pretty_json(expected));
        const std::string note =
            "Main content only: each page keeps its main text, without menus, banners, "
            "sidebars or footers.";
        ASSERT_GE(outcome.lines.size(), 2u);
        EXPECT_EQ(count_starting_with(outcome.lines, "Main content only"), main_content ? 1u : 0u);
        // Comparing with `main_content` checks both passes at once: with the option the note must
        // be the second line, without it that line must be another one. The lines below use the
        // same form.
        EXPECT_EQ(outcome.lines[1] == note, main_content);
        const std::string text = expected_pages[0].text;
        EXPECT_EQ(text.find("cookies") == std::string::npos, main_content);
        EXPECT_EQ(text.find("Related pumps") == std::string::npos, main_content);
        // Whole-page text breaks a line at every link; the main text keeps the sentence whole.
        EXPECT_EQ(text.find("Read the installation manual before the first use.") != std::string::npos,
                  main_content);
    }
}

}  // namespace
}  // namespace vornquist
