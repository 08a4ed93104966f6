// Whole runs that go on where an earlier run stopped, or bring its package up to date, checked against a
// run from scratch over the same pages.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/run_state.h"
#include "pipeline/pipeline.h"
#include "tests/support/browser_absent.h"
#include "tests/support/changing_site.h"
#include "tests/support/fake_provider.h"
#include "tests/support/child_entry.h"
#include "tests/support/run_outcome.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::ChangingSite;
using testing::FakeProvider;
using testing::read_file;
using testing::RunOutcome;
using testing::ScratchFolder;

// The browser tiers have tests of their own; here they fail at once, as without a browser.
const auto* const BROWSER_ABSENT = ::testing::AddGlobalTestEnvironment(new testing::BrowserAbsent);

// A request as the text that a process of this program started to run it reads back.
std::string request_text(const RunRequest& request) {
    Json json = {{"folder", request.folder.string()},
                 {"project", request.project_name},
                 {"mode", request.mode},
                 {"home", request.home},
                 {"urls", request.urls}};
    for_each_option([&](const auto& option) { json[std::string(option.key)] = request.options.*option.member; });
    return json.dump();
}

// Runs the request of `text` as the window's worker would; the test that started it kills it.
void run_request(const std::string& text) {
    const Json json = Json::parse(text);
    RunRequest request;
    request.folder = json.at("folder").get<std::string>();
    request.project_name = json.at("project");
    request.mode = json.at("mode");
    request.home = json.at("home");
    request.urls = json.at("urls").get<std::vector<std::string>>();
    for_each_option([&](const auto& option) {
        auto& value = request.options.*option.member;
        value = json.at(std::string(option.key)).get<std::remove_reference_t<decltype(value)>>();
    });
    RunChannels channels;
    work(request, channels);
}
const bool RUN_REQUEST_ENTRY = testing::register_child_entry("run_request", run_request);

// The files of a package that a run from scratch must write alike.
const std::vector<std::string> PACKAGE_FILES = {"kb.json", "image_map.json", "knowledge_base.md"};

class ResumeUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The model's answer depends on what it was sent, so a rewrite kept from an earlier run shows.
        provider_.handle([](const httplib::Request& request, httplib::Response& response) {
            const std::string content =
                R"({"summary":"Summary of )" + std::to_string(request.body.size()) +
                R"( bytes.","features":[{"statement":"Spare parts","evidence":"a spare part"}]})";
            response.set_content(testing::openai_reply(content), "application/json");
        });
    }

    RunRequest request(const std::string& project, const std::vector<std::string>& paths) const {
        RunRequest made;
        made.folder = scratch_.path() / project;
        made.project_name = "acme";
        made.mode = "Custom URLs";
        for (std::size_t i = 0; i < paths.size(); ++i) {
            made.urls.push_back(site_.url(static_cast<int>(i) + 1, paths[i]));
        }
        made.options.images = false;
        made.options.formats = {"kb.json", "Markdown"};
        made.options.provider = "Custom OpenAI-compatible API";
        made.options.model = "local-model";
        made.options.endpoint = provider_.url("/v1/chat/completions");
        return made;
    }

    static RunOutcome run(const RunRequest& request) {
        RunChannels channels;
        work(request, channels);
        return testing::play_run(channels);
    }

    std::size_t model_calls() const { return provider_.requests().size(); }

    // Runs `asked` in a process of its own, killed with SIGKILL when it first asks for `path`; returns
    // how the process ended.
    int run_killed_at(const RunRequest& asked, const std::string& path) {
        std::atomic<pid_t> child{0};
        std::atomic<bool> fired{false};
        site_.before_each([&](const std::string& requested) {
            if (requested == path && !fired.exchange(true)) {
                pid_t pid = 0;
                while ((pid = child.load()) == 0) {
                    std::this_thread::yield();  // the spawn has not returned its process id yet
                }
                kill(pid, SIGKILL);
                return false;
            }
            return true;
        });
        child = testing::spawn_child_entry("run_request", request_text(asked));
        const int status = testing::wait_for_child(child);
        site_.before_each({});
        return status;
    }

    static void expect_same_package(const fs::path& folder, const fs::path& reference) {
        for (const std::string& name : PACKAGE_FILES) {
            EXPECT_EQ(read_file(folder / name), read_file(reference / name)) << name;
        }
        EXPECT_FALSE(fs::exists(folder / SNAPSHOT_NAME));
        EXPECT_FALSE(fs::exists(folder / RUN_STATE_NAME));
    }

    ScratchFolder scratch_;
    ChangingSite site_;
    FakeProvider provider_;
};

TEST_F(ResumeUpdate, AnUpdateReadsOnlyWhatChangedAndEndsWithTheFreshRunsPackage) {
    // Pages with validators and without; e goes away, f comes, b and d are edited.
    site_.page("/a", "Alpha", true);
    site_.page("/b", "Bravo", true);
    site_.page("/c", "Charlie", false);
    site_.page("/d", "Delta", false);
    site_.page("/e", "Echo", true);
    const RunRequest first = request("package", {"/a", "/b", "/c", "/d", "/e"});
    ASSERT_EQ(run(first).final.kind, EventKind::done);
    EXPECT_EQ(model_calls(), 5u);
    EXPECT_TRUE(fs::exists(first.folder / PACKAGE_STATE_NAME));
    EXPECT_FALSE(fs::exists(first.folder / "changes.json"));

    site_.page("/b", "Bravo edited", true);
    site_.page("/d", "Delta edited", false);
    site_.remove("/e");
    site_.page("/f", "Foxtrot", true);
    site_.reset_counts();
    RunRequest update = request("package", {"/a", "/b", "/c", "/d", "/e", "/f"});
    update.start = StartKind::update;
    const RunOutcome outcome = run(update);

    ASSERT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
    EXPECT_EQ(outcome.lines.back(), "Update: 1 new, 2 changed, 2 unchanged, 1 gone, 0 failed, 0 not checked.");
    EXPECT_EQ(model_calls(), 5u + 3u);           // b, d and f
    EXPECT_EQ(site_.not_modified_answers(), 1);  // a; c has no validators and is compared by its text
    const std::vector<std::string>& u = update.urls;
    EXPECT_EQ(
        read_file(update.folder / "changes.json"),
        pretty_json(Json{{"new", {u[5]}},
                         {"changed", {u[1], u[3]}},
                         {"unchanged", {u[0], u[2]}},
                         {"gone", {u[4]}},
                         {"failed", Json::array()},
                         {"not_checked", Json::array()}}));

    RunRequest fresh = request("fresh", {"/a", "/b", "/c", "/d", "/e", "/f"});
    ASSERT_EQ(run(fresh).final.kind, EventKind::done);
    expect_same_package(update.folder, fresh.folder);

    // Nothing changed since: not one model call, and the pages with validators are not even sent.
    const std::size_t calls = model_calls();
    site_.reset_counts();
    const RunOutcome again = run(update);
    ASSERT_EQ(again.final.kind, EventKind::done);
    EXPECT_EQ(again.lines.back(), "Update: 0 new, 0 changed, 5 unchanged, 0 gone, 0 failed, 0 not checked.");
    EXPECT_EQ(model_calls(), calls);
    EXPECT_EQ(site_.not_modified_answers(), 3);
    expect_same_package(update.folder, fresh.folder);

    // A run that is no update writes a package that the report would no longer describe.
    RunRequest plain = update;
    plain.start = StartKind::start_over;
    ASSERT_EQ(run(plain).final.kind, EventKind::done);
    EXPECT_FALSE(fs::exists(update.folder / "changes.json"));
}

TEST_F(ResumeUpdate, AResumeAfterAKillEndsWithTheUninterruptedRunsPackage) {
    // Nine items, the third of which fails every time.
    std::vector<std::string> paths;
    for (int n = 1; n <= 9; ++n) {
        paths.push_back(n == 3 ? "/missing" : "/p" + std::to_string(n));
        if (n != 3) {
            site_.page(paths.back(), "Page " + std::to_string(n), n % 2 == 0);
        }
    }
    const RunRequest fresh = request("fresh", paths);
    ASSERT_EQ(run(fresh).final.kind, EventKind::done);
    const std::size_t fresh_calls = model_calls();

    std::mt19937 random(std::random_device{}());
    for (int draw = 0; draw < 3; ++draw) {
        const int killed_at = std::uniform_int_distribution<int>(4, 9)(random);
        SCOPED_TRACE("killed while page " + std::to_string(killed_at) + " was requested");
        const RunRequest asked = request("killed-" + std::to_string(draw), paths);
        ASSERT_EQ(run_killed_at(asked, "/p" + std::to_string(killed_at)), 128 + SIGKILL);
        ASSERT_TRUE(fs::exists(asked.folder / SNAPSHOT_NAME));

        const std::vector<int> hits_before = [&] {
            std::vector<int> hits;
            for (const std::string& path : paths) {
                hits.push_back(site_.hits(path));
            }
            return hits;
        }();
        const std::size_t calls_before = model_calls();
        // Taking pages over writes no snapshot: until the first page read anew, the interrupted run's
        // snapshot is the one on disk, and a kill then loses nothing of it.
        // The file's inode and the time of its last change, to the nanosecond.
        const auto snapshot_file = [&] {
            struct stat status {};
            if (stat((asked.folder / SNAPSHOT_NAME).c_str(), &status) != 0) {
                return std::string("missing");
            }
            return std::to_string(status.st_ino) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                   std::to_string(status.st_mtim.tv_nsec);
        };
        const std::string snapshot_before = snapshot_file();
        std::string snapshot_at_first_read;
        std::atomic<bool> first_read{false};
        std::atomic<bool> recorded{false};
        site_.before_each([&, first = "/p" + std::to_string(killed_at)](const std::string& path) {
            if (path == first && !first_read.exchange(true)) {
                snapshot_at_first_read = snapshot_file();
                recorded = true;
            }
            return true;
        });
        RunRequest resume = asked;
        resume.start = StartKind::resume;
        resume.options.provider = "None";  // the plan's options count, not the form's
        const RunOutcome outcome = run(resume);

        site_.before_each({});
        ASSERT_TRUE(recorded.load());
        EXPECT_EQ(snapshot_at_first_read, snapshot_before);
        ASSERT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
        EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(),
                            "Resuming the unfinished run: " + std::to_string(killed_at - 2) +
                                " of 9 pages already read."),
                  outcome.lines.end());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            const int again = site_.hits(paths[i]) - hits_before[i];
            // Pages read before the kill are not asked for again; the failed item is tried again.
            EXPECT_EQ(again, n == 3 ? 2 : (n < killed_at ? 0 : 1)) << paths[i];
        }
        EXPECT_EQ(model_calls() - calls_before, fresh_calls);
        expect_same_package(asked.folder, fresh.folder);
    }
}

// The pages of a package's kb.json, by what a user reads of each.
Json package_pages(const fs::path& folder) {
    return Json::parse(read_file(folder / "kb.json")).at("pages");
}

// The rules of an update, a row each: what becomes of the site between the package and its update, and
// what the update makes of it. Whatever the update cannot read for now, or does not reach, stays in the
// package as it was; only 404 and 410 take a page out.
TEST_F(ResumeUpdate, AnUpdateKeepsEveryPageItCannotRead) {
    // Eleven pages, the odd ones with validators, and a document without; the update starts from a copy
    // of this package each time.
    std::vector<std::string> paths;
    for (int n = 1; n <= 11; ++n) {
        paths.push_back("/p" + std::to_string(n));
    }
    paths.push_back("/doc.pdf");
    const std::string document_bytes(200 * 1024, 'D');
    bool document_not_modified = false;
    const auto serve_base = [&] {
        site_.before_each({});
        site_.fail_every_page(0);
        for (int n = 1; n <= 11; ++n) {
            site_.page(paths[static_cast<std::size_t>(n - 1)], "Page " + std::to_string(n), n % 2 == 1);
        }
        document_not_modified = false;
        site_.site().route("/doc.pdf", [&](const httplib::Request&, httplib::Response& response) {
            if (document_not_modified) {
                response.status = 304;
                return;
            }
            response.set_content(document_bytes, "application/pdf");
        });
    };
    serve_base();
    const RunRequest base = request("base", paths);
    ASSERT_EQ(run(base).final.kind, EventKind::done);
    ASSERT_EQ(read_file(base.folder / "downloads" / "doc.pdf"), document_bytes);
    const Json base_pages = package_pages(base.folder);
    const auto range = [](int first, int last) {
        std::vector<int> items;
        for (int n = first; n <= last; ++n) {
            items.push_back(n);
        }
        return items;
    };

    struct Row {
        std::string name;
        // What happens to the site; `stop` is the update's Stop.
        std::function<void(StopSignal& stop)> change;
        std::map<std::string, std::vector<int>> changes;  // the items under each key of changes.json
        // The package the update must end with: the earlier one, or that of a fresh run of the changed
        // site (with the update's options).
        bool like_fresh = false;
        std::function<void(RunRequest&)> ask = {};
    };
    const std::vector<Row> rows = {
        {"every page answers 503",
         [&](StopSignal&) { site_.fail_every_page(503); },
         // The tenth failure in ten items abandons the site.
         {{"failed", range(1, 10)}, {"not_checked", {11, 12}}}},
        {"every page answers 500", [&](StopSignal&) { site_.fail_every_page(500); },
         {{"failed", range(1, 10)}, {"not_checked", {11, 12}}}},
        {"every page answers 429", [&](StopSignal&) { site_.fail_every_page(429); },
         {{"failed", range(1, 10)}, {"not_checked", {11, 12}}}},
        {"the site fails after three pages",
         [&](StopSignal&) {
             site_.before_each([&, served = std::make_shared<std::atomic<int>>(0)](const std::string&) {
                 return ++*served <= 3;
             });
         },
         {{"unchanged", {1, 2, 3}}, {"failed", range(4, 10)}, {"not_checked", {11, 12}}}},
        {"pages answer 404 and 410",
         [&](StopSignal&) {
             site_.remove("/p2");
             site_.site().status("/p3", 410);
         },
         {{"unchanged", {1, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {"gone", {2, 3}}},
         true},
        {"Stop while the third page is read",
         [&](StopSignal& stop) {
             site_.before_each([&stop](const std::string& path) {
                 if (path == "/p3") {
                     stop.set();
                 }
                 return true;
             });
         },
         {{"unchanged", {1, 2, 3}}, {"not_checked", range(4, 12)}}},
        {"304 to requests that sent no validator",
         [&](StopSignal&) {
             site_.site().route("/p2", [](const httplib::Request&, httplib::Response& response) {
                 response.status = 304;
             });
             document_not_modified = true;
         },
         {{"unchanged", {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {"failed", {2, 12}}}},
        {"main content chosen since",
         [&](StopSignal&) {},
         {{"changed", range(1, 11)}, {"unchanged", {12}}},
         true,
         [](RunRequest& update) { update.options.main_content = true; }},
        {"a page moved",
         [&](StopSignal&) {
             site_.page("/p5-moved", "Page 5", true);
             site_.site().route("/p5", [](const httplib::Request&, httplib::Response& response) {
                 response.set_redirect("/p5-moved", 301);
             });
         },
         {{"unchanged", range(1, 12)}},
         true},
        {"white space changed inside a paragraph",
         [&](StopSignal&) { site_.page("/p4", "Page\n  4", false); },
         {{"unchanged", range(1, 12)}}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        serve_base();
        RunRequest update = request("update-" + std::to_string(i), paths);
        fs::copy(base.folder, update.folder, fs::copy_options::recursive);
        update.start = StartKind::update;
        if (row.ask) {
            row.ask(update);
        }
        RunChannels channels;
        row.change(*channels.stop_signal);
        const std::size_t calls = model_calls();
        site_.reset_counts();
        work(update, channels);
        const RunOutcome outcome = testing::play_run(channels);
        site_.before_each({});
        site_.fail_every_page(0);

        ASSERT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
        Json expected = Json::object();
        for (const std::string key : {"new", "changed", "unchanged", "gone", "failed", "not_checked"}) {
            expected[key] = Json::array();
            if (const auto found = row.changes.find(key); found != row.changes.end()) {
                for (const int n : found->second) {
                    expected[key].push_back(update.urls[static_cast<std::size_t>(n - 1)]);
                }
            }
        }
        Json changes = Json::parse(read_file(update.folder / "changes.json"));
        for (Json& failed : changes.at("failed")) {
            const std::string address = failed.at("address");
            const std::string reason = failed.at("reason");
            EXPECT_FALSE(reason.empty()) << address;
            EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(),
                                "Kept from the earlier package: " + address + " (" + reason + ")"),
                      outcome.lines.end());
            failed = address;
        }
        EXPECT_EQ(changes, expected);
        // Every page that stays is as the package had it: text, AI entry and images.
        if (row.like_fresh) {
            RunRequest fresh = update;
            fresh.folder = scratch_.path() / ("fresh-" + std::to_string(i));
            fresh.start = StartKind::start_over;
            row.change(*RunChannels().stop_signal);
            ASSERT_EQ(run(fresh).final.kind, EventKind::done);
            EXPECT_EQ(package_pages(update.folder), package_pages(fresh.folder));
        } else {
            EXPECT_EQ(package_pages(update.folder), base_pages);
        }
        EXPECT_EQ(read_file(update.folder / "downloads" / "doc.pdf"), document_bytes);
        if (row.name == "main content chosen since") {
            EXPECT_EQ(site_.not_modified_answers(), 0);  // every page asked for whole
        }

        // An update that ended early keeps its state, and a resume finishes it.
        const bool ended_early = row.changes.contains("not_checked");
        EXPECT_EQ(fs::exists(update.folder / RUN_STATE_NAME), ended_early);
        if (ended_early) {
            EXPECT_EQ(model_calls(), calls);  // the kept entries took the pages' places
            if (row.name == "every page answers 500") {
                // A resume that cannot trust the snapshot starts the update over, still as an update.
                write_file_atomically(update.folder / SNAPSHOT_NAME, "[1,");
                site_.fail_every_page(500);
                RunRequest again = update;
                again.start = StartKind::resume;
                const RunOutcome restarted = run(again);
                site_.fail_every_page(0);
                ASSERT_EQ(restarted.final.kind, EventKind::done) << restarted.final.text();
                EXPECT_EQ(package_pages(update.folder), base_pages);
            }
            serve_base();
            RunRequest resume = update;
            resume.start = StartKind::resume;
            const RunOutcome resumed = run(resume);
            ASSERT_EQ(resumed.final.kind, EventKind::done) << resumed.final.text();
            EXPECT_EQ(package_pages(update.folder), base_pages);
            EXPECT_FALSE(fs::exists(update.folder / RUN_STATE_NAME));
            EXPECT_FALSE(fs::exists(update.folder / SNAPSHOT_NAME));
        }
    }
}

// A whole-site update maps the site again and shows the new map with the earlier choices: what was
// picked stays ticked, and a new address is ticked only when its whole category was picked.
TEST_F(ResumeUpdate, AWholeSiteUpdateShowsTheNewMapWithTheEarlierChoices) {
    // The run's own fetcher paces every request to the site at 1.5 s, so the site stays small.
    testing::Site site;
    const std::string root = site.url("");
    site.page("/", testing::html_page("Home", testing::a("/products/a") + testing::a("/about")));
    site.page("/products/a", testing::html_page("Widget A"));
    site.page("/about", testing::html_page("About"));
    RunRequest asked;
    asked.folder = scratch_.path() / "site";
    asked.project_name = "acme";
    asked.mode = std::string(MODE_CRAWL);
    asked.home = root + "/";
    asked.options.images = false;
    asked.options.formats = {"kb.json"};
    asked.options.provider = "None";
    const auto play = [&](const RunRequest& request, const testing::ChoosePages& choose) {
        RunChannels channels;
        std::thread worker(work, request, channels);
        RunOutcome outcome = testing::play_run(channels, choose);
        worker.join();
        return outcome;
    };
    // The product page and the about page, each alone in its category, so both are picked whole.
    const RunOutcome first = play(asked, [&](const CategoryMap&) {
        return SelectionList{root + "/products/a", root + "/about"};
    });
    ASSERT_EQ(first.final.kind, EventKind::done) << first.final.text();
    EXPECT_FALSE(first.ticked.has_value());

    site.page("/", testing::html_page("Home", testing::a("/products/a") + testing::a("/products/b") +
                                                  testing::a("/blog/news")));
    site.page("/products/b", testing::html_page("Widget B"));
    site.page("/blog/news", testing::html_page("News"));
    const std::string package = read_file(asked.folder / "kb.json");
    asked.start = StartKind::update;
    const RunOutcome update = play(asked, [](const CategoryMap&) -> SelectionList { return {}; });
    ASSERT_TRUE(update.ticked.has_value());
    // The about page is no longer linked: it is not on the map, and the home page was never picked.
    EXPECT_EQ(*update.ticked, (SelectionList{root + "/products/a", root + "/products/b"}));
    // An update that ends in an error leaves the package it was to update as it was.
    EXPECT_EQ(update.final.text(), "No pages were selected.");
    EXPECT_EQ(read_file(asked.folder / "kb.json"), package);
    EXPECT_TRUE(fs::exists(asked.folder / PACKAGE_STATE_NAME));

    // A site that is down gives no map, and the update says so without asking for a pick.
    site.status("/", 503);
    const RunOutcome down = play(asked, [](const CategoryMap&) -> SelectionList {
        ADD_FAILURE() << "no map to pick from";
        return {};
    });
    EXPECT_EQ(down.final.text(), "The map of " + asked.home +
                                     " found no pages: its home page could not be read. The package was left "
                                     "as it was.");
    EXPECT_FALSE(down.map.has_value());
    EXPECT_EQ(read_file(asked.folder / "kb.json"), package);
}

// A state that cannot be trusted is never used: the run starts over, says why, and writes the package
// of a run from scratch.
TEST_F(ResumeUpdate, StateThatCannotBeTrustedStartsTheRunOver) {
    const std::vector<std::string> paths = {"/a", "/b", "/c", "/d"};
    for (const std::string& path : paths) {
        site_.page(path, "Page " + path.substr(1), true);
    }
    const RunRequest fresh = request("fresh", paths);
    ASSERT_EQ(run(fresh).final.kind, EventKind::done);

    // An unfinished run, killed while its third page was requested.
    const RunRequest unfinished = request("unfinished", paths);
    ASSERT_EQ(run_killed_at(unfinished, "/c"), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(unfinished.folder / RUN_STATE_NAME));

    const auto write = [](const fs::path& file, const std::string& text) {
        write_file_atomically(file, text);
    };
    const auto edit = [](const fs::path& file, const std::function<void(Json&)>& change) {
        Json json = Json::parse(read_file(file));
        change(json);
        write_file_atomically(file, json.dump());
    };
    struct Case {
        std::string name;
        StartKind start;
        std::function<void(const fs::path& folder)> spoil;
        std::string line;  // the log line that says why; a trailing "(" stands for a reader's message
        std::vector<std::string> paths = {};  // the request's own, when not those of the state
        std::function<void(RunRequest&)> ask = {};  // what else the request says
    };
    const std::vector<Case> cases = {
        {"missing run state", StartKind::resume, [](const fs::path& f) { fs::remove(f / RUN_STATE_NAME); },
         "Cannot resume: run_state.json is missing. Starting over."},
        {"corrupt run state", StartKind::resume,
         [&](const fs::path& f) { write(f / RUN_STATE_NAME, "{\"version\": 1,"); },
         "Cannot resume: run_state.json is not JSON ("},
        {"run state of another version", StartKind::resume,
         [&](const fs::path& f) { edit(f / RUN_STATE_NAME, [](Json& j) { j["version"] = 2; }); },
         "Cannot resume: run_state.json is of another version than 1. Starting over."},
        {"run state without its plan", StartKind::resume,
         [&](const fs::path& f) { edit(f / RUN_STATE_NAME, [](Json& j) { j.erase("plan"); }); },
         "Cannot resume: run_state.json has no \"plan\". Starting over."},
        {"run state of another source",
         StartKind::resume,
         [](const fs::path&) {},
         "Cannot resume: run_state.json is for another source. Starting over.",
         {"/a", "/c", "/b", "/d"}},
        {"run state larger than any real one", StartKind::resume,
         [](const fs::path& f) { fs::resize_file(f / RUN_STATE_NAME, (std::uintmax_t{64} << 20) + 1); },
         "Cannot resume: run_state.json is larger than 64 MiB. Starting over."},
        // Starting over, the run keeps the options of the run it could not resume.
        {"corrupt snapshot",
         StartKind::resume,
         [&](const fs::path& f) { write(f / SNAPSHOT_NAME, "[1,"); },
         "Cannot resume: kb_backup.json is not JSON (",
         {},
         [](RunRequest& asked) {
             asked.options.formats = {"kb.json"};
             asked.options.provider = "None";
         }},
        {"missing package state", StartKind::update,
         [](const fs::path& f) { fs::remove(f / PACKAGE_STATE_NAME); },
         "Cannot update: package_state.json is missing. Reading every page."},
        {"corrupt package pages", StartKind::update,
         [&](const fs::path& f) { write(f / PACKAGE_PAGES_NAME, "nonsense"); },
         "Cannot update: package_pages.json is not JSON ("},
        {"package state of another version", StartKind::update,
         [&](const fs::path& f) { edit(f / PACKAGE_STATE_NAME, [](Json& j) { j["version"] = "1"; }); },
         "Cannot update: package_state.json is of another version than 1. Reading every page."},
        {"package state of another source", StartKind::update,
         [&](const fs::path& f) {
             edit(f / PACKAGE_STATE_NAME, [](Json& j) { j["plan"]["mode"] = "Crawl Entire Website"; });
         },
         "Cannot update: package_state.json is for another source. Reading every page."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path& original = c.start == StartKind::resume ? unfinished.folder : fresh.folder;
        RunRequest asked = request("case-" + std::to_string(i), c.paths.empty() ? paths : c.paths);
        fs::copy(original, asked.folder, fs::copy_options::recursive);
        c.spoil(asked.folder);
        asked.start = c.start;
        if (c.ask) {
            c.ask(asked);
        }
        site_.reset_counts();

        const RunOutcome outcome = run(asked);

        ASSERT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
        const bool found =
            std::any_of(outcome.lines.begin(), outcome.lines.end(), [&](const std::string& line) {
                if (!c.line.ends_with("(")) {
                    return line == c.line;
                }
                return line.starts_with(c.line) &&
                       (line.ends_with(". Starting over.") || line.ends_with(". Reading every page."));
            });
        EXPECT_TRUE(found) << c.line;
        EXPECT_EQ(site_.full_answers(), 4);  // every page read again, none asked for conditionally
        if (c.paths.empty()) {
            expect_same_package(asked.folder, fresh.folder);
        }
    }
}

}  // namespace
}  // namespace vornquist
