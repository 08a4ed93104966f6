#include "pipeline/pipeline.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/knowledge.h"
#include "core/run_state.h"
#include "pipeline/ai_stage.h"
#include "pipeline/earlier_pages.h"
#include "pipeline/image_stage.h"
#include "pipeline/mapping.h"
#include "pipeline/package.h"
#include "fetch/fetcher.h"
#include "pipeline/scrape.h"

namespace vornquist {

namespace {

namespace fs = std::filesystem;

constexpr int MAX_FAILURES = 20;
// The share rule looks at positions from this one on, and fires at this share of failures.
constexpr int SHARE_RULE_FIRST_POSITION = 10;
constexpr int SHARE_RULE_NUMERATOR = 7;
constexpr int SHARE_RULE_DENOMINATOR = 10;

// The change report of an update.
constexpr const char* CHANGES_NAME = "changes.json";

struct ScrapeOutcome {
    std::vector<Page> pages;
    int total_failures = 0;
    std::string abandoned_reason;
};

// 100 × failures / position, rounded to the nearest whole number with halves going to the even one.
long percent_rounded_half_even(long failures, long position) {
    const long scaled = 100 * failures;
    long quotient = scaled / position;
    const long twice_remainder = 2 * (scaled % position);
    if (twice_remainder > position || (twice_remainder == position && quotient % 2 == 1)) {
        ++quotient;
    }
    return quotient;
}

// The state is kept for a later run; a run that cannot keep it goes on as one without it, and a later
// run finds nothing to trust and starts over.
// Written after every page, it is not flushed to the disk each time: after a power cut an older
// state, or none, only means that fewer pages are taken over.
void save_run_state(const fs::path& folder, std::string_view name, const RunState& state,
                    const LogSink& log) {
    try {
        write_state(folder, name, state, Flush::none);
    } catch (const std::runtime_error& failure) {
        log(std::string("Could not keep the run's state: ") + failure.what());
    }
}

// `snapshot` has seen the earlier pages of the run; only the new one is read. The run state follows the
// snapshot, so that it never speaks of a page the snapshot lacks.
void write_snapshot(const std::vector<Page>& pages, KnowledgeSnapshot& snapshot, const RunRequest& request,
                    const RunState& state, const LogSink& log) {
    write_file_atomically(request.folder / SNAPSHOT_NAME, snapshot.pretty_json_of(pages));
    save_run_state(request.folder, RUN_STATE_NAME, state, log);
}

void remove_file(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error) {
        throw std::runtime_error("Could not delete " + folder_text(file) + ": " + error.message());
    }
}

// "2026-05-04 17:30", local time.
std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

ScrapeOutcome scrape_stage(const std::vector<std::string>& urls, Fetcher& fetcher, EarlierPages& earlier,
                           const StopSignal& stop, const LogSink& log, const ProgressSink& progress) {
    const RunRequest& request = earlier.request;
    std::vector<PageRecord>& records = earlier.state.pages;
    records.clear();
    ScrapeOutcome outcome;
    KnowledgeSnapshot snapshot(request.project_name);
    int consecutive_failures = 0;
    const int count = static_cast<int>(urls.size());
    for (int position = 1; position <= count; ++position) {
        if (stop.is_set()) {
            outcome.abandoned_reason = "Stopped by user";
            break;
        }
        const std::string& url = urls[static_cast<std::size_t>(position - 1)];
        try {
            progress({Stage::scraping, static_cast<std::size_t>(position), urls.size()});
            log("[" + std::to_string(position) + "/" + std::to_string(count) + "] " + url);
            ItemRead item = earlier.read(static_cast<std::size_t>(position), url, fetcher, log);
            const bool unchanged = item.record.change == "unchanged";
            outcome.pages.push_back(std::move(item.page));
            records.push_back(std::move(item.record));
            consecutive_failures = 0;
            // A page whose snapshot cannot be written stays read; only the item counts as failed. An
            // update writes none for a page it keeps as it was: the growing file would be written again
            // for nothing, and an update resumed later asks for that page again, with its validators.
            if (!unchanged) {
                write_snapshot(outcome.pages, snapshot, request, earlier.state, log);
            }
        } catch (const StoppedError&) {
            // Stop came while the page was being retrieved: the item neither failed nor succeeded.
            outcome.abandoned_reason = "Stopped by user";
            break;
        } catch (const std::exception& failure) {
            ++consecutive_failures;
            ++outcome.total_failures;
            log(std::string("SCRAPING/DOWNLOAD FAILED: ") + failure.what());
            if (consecutive_failures >= MAX_FAILURES) {
                outcome.abandoned_reason = "20 consecutive attempts failed";
                break;
            }
            const long failures = outcome.total_failures;
            if (position >= SHARE_RULE_FIRST_POSITION &&
                SHARE_RULE_DENOMINATOR * failures >= SHARE_RULE_NUMERATOR * static_cast<long>(position)) {
                outcome.abandoned_reason = std::to_string(failures) + " of " + std::to_string(position) +
                                           " selected items failed (" +
                                           std::to_string(percent_rounded_half_even(failures, position)) +
                                           "%)";
                break;
            }
        }
    }
    return outcome;
}

// The categories whose every address is in `selection`; an empty category is not picked.
std::vector<std::string> whole_categories(const CategoryMap& map, const SelectionList& selection) {
    const std::unordered_set<std::string> picked(selection.begin(), selection.end());
    std::vector<std::string> whole;
    for (const auto& [category, addresses] : map) {
        if (!addresses.empty() &&
            std::all_of(addresses.begin(), addresses.end(),
                        [&picked](const std::string& address) { return picked.contains(address); })) {
            whole.push_back(category);
        }
    }
    return whole;
}

// Maps the site, hands the map to the window and waits for the user's choice of pages, which joins the
// run's plan. An update shows the map with the earlier choices ticked.
std::vector<std::string> mapping_stage(EarlierPages& earlier, Fetcher& fetcher, RunChannels& channels,
                                       const LogSink& log, const ProgressSink& progress) {
    CategoryMap map = map_site(earlier.request.home, fetcher, log, *channels.stop_signal, progress);
    std::optional<SelectionList> ticked = earlier.ticked_on(map);
    const CategoryMap shown = map;
    channels.events->put({EventKind::categories, std::move(map), std::move(ticked)});
    SelectionList selection = channels.answers->take();
    earlier.state.plan.picked = selection;
    earlier.state.plan.whole_categories = whole_categories(shown, selection);
    return selection;
}

// The AI stage with the entries an update keeps, and the finished package's pages for the next update.
std::vector<PackagePage> ai_stage_keeping(Json& document, const std::vector<Page>& pages,
                                       const EarlierPages& earlier, const StopSignal& stop,
                                       const LogSink& log, const ProgressSink& progress) {
    const RunRequest& request = earlier.request;
    const RunOptions& options = request.options;
    const std::string settings = rewrite_settings(options.provider, options.model, options.endpoint);
    const std::vector<PageRecord>& records = earlier.state.pages;
    std::vector<std::optional<Json>> kept;
    for (const PageRecord& record : records) {
        kept.push_back(earlier.reusable_rewrite(record, settings));
    }
    std::vector<bool> rewritten;
    ai_stage(document, request, log, stop, progress, kept, &rewritten);
    std::vector<PackagePage> package_pages;
    const Json& entries = document.at("pages");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        PackagePage page{pages[i], std::nullopt, {}, {}};
        if (i < rewritten.size() && rewritten[i]) {
            page.rewrite = entries.at(i);
            page.rewrite_hash = records[i].content_hash;
            page.rewrite_by = settings;
        }
        package_pages.push_back(std::move(page));
    }
    return package_pages;
}

// What the next update builds on, written once the package is whole; until then the earlier state still
// describes the package on disk. When it cannot be written, no state is left to mislead an update.
void save_package_state(const EarlierPages& earlier, const std::vector<PackagePage>& package_pages,
                        const LogSink& log) {
    const fs::path& folder = earlier.request.folder;
    RunState finished = earlier.state;
    finished.finished = now_text();
    try {
        write_package_pages(folder, package_pages);
        write_state(folder, PACKAGE_STATE_NAME, finished);
    } catch (const std::runtime_error& failure) {
        log(std::string("Could not keep the run's state: ") + failure.what());
        std::error_code ignored;
        fs::remove(folder / PACKAGE_STATE_NAME, ignored);
    }
}

// The change report of an update, and its log line.
void report_changes(const EarlierPages& earlier, const fs::path& folder, const LogSink& log) {
    Json changes = {{"new", Json::array()}, {"changed", Json::array()}, {"unchanged", Json::array()}};
    for (const PageRecord& record : earlier.state.pages) {
        // A page read before the run became an update has no earlier version to compare with.
        changes[record.change.empty() ? "new" : record.change].push_back(record.address);
    }
    changes["gone"] = earlier.gone(earlier.state.pages);
    write_file_atomically(folder / CHANGES_NAME, pretty_json(changes));
    log("Update: " + std::to_string(changes["new"].size()) + " new, " +
        std::to_string(changes["changed"].size()) + " changed, " +
        std::to_string(changes["unchanged"].size()) + " unchanged, " +
        std::to_string(changes["gone"].size()) + " gone.");
}

void run(const RunRequest& asked, RunChannels& channels, const LogSink& log, const ProgressSink& progress) {
    const std::string folder = folder_text(asked.folder);
    create_folder(asked.folder, "project folder");
    // Files that an earlier run was writing when it was killed.
    remove_temporary_files(asked.folder);
    remove_temporary_files(asked.folder / "downloads");
    remove_temporary_files(asked.folder / "images");
    log("Project folder initialized securely at: " + folder);

    EarlierPages earlier = prepare_earlier_pages(asked, log);
    // From here on the run is the one the plan says: a resume carries on with its earlier options. Its
    // state is written with its first snapshot: a run that reads nothing leaves the folder as it was.
    const RunRequest& request = earlier.request;
    if (request.options.main_content) {
        log("Main content only: each page keeps its main text, without menus, banners, sidebars or footers.");
    }

    Fetcher fetcher(log);
    fetcher.stop_signal = channels.stop_signal;
    std::vector<std::string> urls = request.urls;
    if (request.mode == MODE_CRAWL && !earlier.items_known) {
        urls = mapping_stage(earlier, fetcher, channels, log, progress);
    }
    if (urls.empty()) {
        throw std::runtime_error("No pages were selected.");
    }

    log(phase_banner("PHASE 2: DEEP SCRAPING"));
    ScrapeOutcome outcome = scrape_stage(urls, fetcher, earlier, *channels.stop_signal, log, progress);
    const bool partial = !outcome.abandoned_reason.empty();
    if (partial) {
        log("WEBSITE ABANDONED: " + outcome.abandoned_reason + ". Preserving successful pages.");
    }
    if (outcome.pages.empty()) {
        throw std::runtime_error("No source pages could be scraped or downloaded.");
    }

    Json document = knowledge_from(outcome.pages, request.project_name);
    document["run_status"] = Json{
        {"status", partial ? "partial" : "complete"},
        {"successful_pages", outcome.pages.size()},
        {"failed_pages", outcome.total_failures},
        {"message", partial ? outcome.abandoned_reason : std::string("All selected pages completed.")},
    };

    std::vector<PackagePage> package_pages =
        ai_stage_keeping(document, outcome.pages, earlier, *channels.stop_signal, log, progress);

    // The image stage runs whatever the stop signal says; it tests the signal itself.
    Json image_map = request.options.images
                         ? download_images(document, request.folder / "images", fetcher, log,
                                           *channels.stop_signal, MAX_IMAGE_BYTES, progress)
                         : empty_image_map();

    write_outputs(document, image_map, request.folder, request.options.formats, log);
    // What the next update builds on, written once the package is whole; until then the earlier one
    // still describes the package on disk.
    save_package_state(earlier, package_pages, log);
    if (earlier.updating()) {
        report_changes(earlier, request.folder, log);
    }
    remove_file(request.folder / SNAPSHOT_NAME);
    std::error_code ignored;
    // Without its snapshot a run state is never taken for an unfinished run.
    fs::remove(request.folder / RUN_STATE_NAME, ignored);
    channels.events->put(
        {EventKind::done, (partial ? "PARTIAL package saved: " : "Package saved: ") + folder});
}

}  // namespace

void work(RunRequest request, RunChannels channels) {
    EventQueue& events = *channels.events;
    const LogSink log = [&events](const std::string& text) { events.put({EventKind::log, text}); };
    // How far the run has come, posted beside the log lines of each step.
    const ProgressSink progress = [&events](const Progress& step) {
        events.put({EventKind::progress, step});
    };
    try {
        run(request, channels, log, progress);
    } catch (const std::exception& failure) {
        // Whatever ends the run reaches the user as the message of its one error event.
        events.put({EventKind::error, std::string(failure.what())});
    }
}

}  // namespace vornquist
