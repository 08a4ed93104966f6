/*
 * Takes crawl-mode requests from mapping to the final event against a small local site. The
 * fixture aims the request at a scratch folder, each test adds a site and a home address, and
 * run_work runs `work` on a second thread while the test thread collects events and supplies the
 * selection. The outcome then shows the map, the log lines before it and the closing event, and
 * the site's hit counts show what was fetched.
 */
#include "pipeline/pipeline.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/run.h"
#include "tests/support/browser_absent.h"
#include "tests/support/run_outcome.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/site.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::a;
using testing::banner_and;
using testing::category_map;
using testing::ChoosePages;
using testing::html_page;
using testing::page_line;
using testing::read_file;
using testing::RULE;
using testing::RunOutcome;
using testing::ScratchFolder;
using testing::Site;

// The browser tiers have tests of their own; here they fail at once, as without a browser.
const auto* const BROWSER_ABSENT = ::testing::AddGlobalTestEnvironment(new testing::BrowserAbsent);

// Runs `work` on a worker thread and plays the window, answering the categories event with `choose`'s
// selection.
RunOutcome run_work(const RunRequest& request, const ChoosePages& choose,
                    const RunChannels& channels = RunChannels()) {
    // The thread receives copies of both arguments, so `channels` has to be a handle to shared
    // state: play_run reads here what the worker posts through its copy. Two threads are needed
    // because the selection is given on this one while the run is still going.
    std::thread worker(work, request, channels);
    RunOutcome run = testing::play_run(channels, choose);
    // Destroying a thread that is still joinable would end the whole test program.
    worker.join();
    return run;
}

class MappingStage : public ::testing::Test {
protected:
    void SetUp() override {
        request_.folder = scratch_.path() / "acme";
        request_.project_name = "acme";
        request_.mode = std::string(MODE_CRAWL);
        request_.urls = {"http://127.0.0.1:9/never-used"};  // crawl mode ignores the typed list
        request_.options.images = false;
        request_.options.formats = {"kb.json"};
        request_.options.provider = "None";
    }

    ScratchFolder scratch_;
    RunRequest request_;
};

TEST_F(MappingStage, SelectionBecomesTheAddressList) {
    // The run's own fetcher paces at 1.5 s, so the site stays small: two pages and a document.
    Site site;
    const std::string root = site.url("");
    site.page("/", html_page("Home", a("/files/sheet.pdf") + a("/products/widget")));
    site.page("/products/widget", html_page("Widget"));
    site.route("/files/sheet.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(3000, '%'), "application/pdf");
    });
    // There is no trailing slash here, yet the map lists the homepage as root + "/", so the
    // selection has to compare against that form.
    request_.home = root;

    const RunOutcome run = run_work(request_, [&](const CategoryMap& map) {
        // As the selection dialog returns it: categories in order, the homepage unticked.
        SelectionList selection;
        for (const auto& [name, urls] : map) {
            for (const std::string& url : urls) {
                if (url != root + "/") {
                    selection.push_back(url);
                }
            }
        }
        return selection;
    });

    const std::string folder = request_.folder.string();
    ASSERT_TRUE(run.map.has_value());
    EXPECT_EQ(*run.map, category_map({{"Products", {root + "/products/widget"}},
                                      {"PDFs", {root + "/files/sheet.pdf"}},
                                      {"Other", {root + "/"}}}));
    const std::vector<std::string> before_map(run.lines.begin(),
                                              run.lines.begin() + static_cast<long>(run.lines_before_map));
    std::vector<std::string> expected = {"Project folder initialized securely at: " + folder};
    // The widget page is the second page logged but its line carries number 3, because the PDF
    // linked before it on the homepage also takes a number.
    for (const std::string& line :
         banner_and({page_line(1, root + "/"), "[SITEMAP] Discovered Media: " + root + "/files/sheet.pdf",
                     page_line(3, root + "/products/widget")})) {
        expected.push_back(line);
    }
    EXPECT_EQ(before_map, expected);
    ASSERT_LT(run.lines_before_map, run.lines.size());
    EXPECT_EQ(run.lines[run.lines_before_map], RULE + "\nPHASE 2: DEEP SCRAPING\n" + RULE);
    // The total counts the two selected addresses, not the three in the map.
    EXPECT_EQ(run.lines[run.lines_before_map + 1], "[1/2] " + root + "/products/widget");
    EXPECT_EQ(run.final.kind, EventKind::done);
    EXPECT_EQ(run.final.text(), "Package saved: " + folder);

    const auto kb = nlohmann::ordered_json::parse(read_file(request_.folder / "kb.json"));
    ASSERT_EQ(kb["pages"].size(), 2u);
    EXPECT_EQ(kb["pages"][0]["url"], root + "/products/widget");
    EXPECT_EQ(kb["pages"][0]["title"], "Widget");
    // The served body is just 3000 percent signs, and the document still gets an entry, titled
    // with the last part of its address.
    EXPECT_EQ(kb["pages"][1]["url"], root + "/files/sheet.pdf");
    EXPECT_EQ(kb["pages"][1]["title"], "sheet.pdf");
    EXPECT_EQ(site.hits("/"), 1);  // the unticked homepage is not scraped
    // Fetched once for the map and once more for scraping.
    EXPECT_EQ(site.hits("/products/widget"), 2);
}

TEST_F(MappingStage, EmptySelectionEndsTheRun) {
    Site site;
    site.page("/", html_page("Home"));
    request_.home = site.url("/");

    const RunOutcome run = run_work(request_, [](const CategoryMap&) { return SelectionList(); });

    ASSERT_TRUE(run.map.has_value());
    // Nothing is logged after the map, not even the phase 2 banner.
    EXPECT_EQ(run.lines_before_map, run.lines.size());
    EXPECT_EQ(run.final.kind, EventKind::error);
    EXPECT_EQ(run.final.text(), "No pages were selected.");
    // is_empty throws on a missing path, so this also requires that the folder was created.
    EXPECT_TRUE(fs::is_empty(request_.folder));
}

TEST_F(MappingStage, StopDuringMappingCancelsTheRun) {
    Site site;
    RunChannels channels;
    site.route("/", [&channels](const httplib::Request&, httplib::Response& response) {
        // Set while the homepage is still being answered, so the stop arrives before the link to
        // /next can be followed.
        channels.stop_signal->set();
        response.set_content(html_page("Home", a("/next")), "text/html");
    });
    site.page("/next", html_page("Next"));
    request_.home = site.url("/");

    // The channels are passed in so that the site's handler sets the same stop signal the run
    // reads. The callback is a filler: had its empty selection been used, the final text would be
    // the one about no pages being selected.
    const RunOutcome run = run_work(
        request_, [](const CategoryMap&) { return SelectionList(); }, channels);

    EXPECT_FALSE(run.map.has_value());
    EXPECT_EQ(run.lines.back(), page_line(1, site.url("/")));
    EXPECT_EQ(run.final.kind, EventKind::error);
    EXPECT_EQ(run.final.text(), "Sitemap mapping cancelled by user.");
    EXPECT_EQ(site.hits("/next"), 0);
    EXPECT_TRUE(fs::is_empty(request_.folder));
}

}  // namespace
}  // namespace vornquist
