#include "pipeline/pipeline.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/knowledge.h"
#include "core/run_state.h"
#include "pipeline/ai_stage.h"
#include "pipeline/saved_state.h"
#include "pipeline/image_stage.h"
#include "pipeline/mapping.h"
#include "pipeline/package.h"
#include "pipeline/robots_files.h"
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

ScrapeOutcome scrape_stage(const std::vector<std::string>& urls, Fetcher& fetcher, RobotsFiles& robots,
                           SavedState& saved, const StopSignal& stop, const LogSink& log,
                           const ProgressSink& progress) {
    ScrapeOutcome outcome;
    KnowledgeSnapshot snapshot(saved.request().project_name);
    const auto add = [&](ItemRead&& item) {
        outcome.pages.push_back(std::move(item.page));
        saved.add(std::move(item.record));
    };
    int consecutive_failures = 0;
    // Items that robots.txt kept the run from: neither read nor failed, so the share rule passes them by.
    int left_out = 0;
    const int count = static_cast<int>(urls.size());
    int position = 1;
    for (; position <= count; ++position) {
        if (stop.is_set()) {
            outcome.abandoned_reason = "Stopped by user";
            break;
        }
        const std::string& url = urls[static_cast<std::size_t>(position - 1)];
        bool added = false;
        try {
            progress({Stage::scraping, static_cast<std::size_t>(position), urls.size()});
            log("[" + std::to_string(position) + "/" + std::to_string(count) + "] " + url);
            if (!saved.has_read(static_cast<std::size_t>(position), url) && !robots.allows(url)) {
                ++left_out;
                if (std::optional<ItemRead> kept =
                        saved.keep_not_checked(static_cast<std::size_t>(position), url, fetcher)) {
                    log("Kept from the earlier package: " + url + " (left out by robots.txt)");
                    add(std::move(*kept));
                }
                continue;
            }
            ItemRead item = saved.read(static_cast<std::size_t>(position), url, fetcher, log);
            // A page whose snapshot cannot be written stays read; only the item counts as failed. No
            // snapshot is written for a page taken over from the interrupted run, which its snapshot
            // holds, nor for a page an update keeps as it was: the growing file would be written again
            // for nothing, and an update resumed later asks for that page again, with its validators.
            const bool save = !item.taken_over && item.record.change != PageChange::unchanged;
            add(std::move(item));
            added = true;
            consecutive_failures = 0;
            if (save) {
                saved.save_progress(outcome.pages, snapshot, log);
            }
        } catch (const StoppedError&) {
            // Stop came while the page was being retrieved: the item neither failed nor succeeded.
            outcome.abandoned_reason = "Stopped by user";
            break;
        } catch (const std::exception& failure) {
            ++consecutive_failures;
            ++outcome.total_failures;
            log(std::string("SCRAPING/DOWNLOAD FAILED: ") + failure.what());
            if (std::optional<ItemRead> kept =
                    added ? std::nullopt
                          : saved.keep_failed(static_cast<std::size_t>(position), url, failure, fetcher, log)) {
                add(std::move(*kept));
            }
            if (consecutive_failures >= MAX_FAILURES) {
                outcome.abandoned_reason = "20 consecutive attempts failed";
                ++position;
                break;
            }
            const long failures = outcome.total_failures;
            const long tried = position - left_out;
            if (tried >= SHARE_RULE_FIRST_POSITION &&
                SHARE_RULE_DENOMINATOR * failures >= SHARE_RULE_NUMERATOR * tried) {
                outcome.abandoned_reason = std::to_string(failures) + " of " + std::to_string(tried) +
                                           " selected items failed (" +
                                           std::to_string(percent_rounded_half_even(failures, tried)) + "%)";
                ++position;
                break;
            }
        }
    }
    if (!outcome.abandoned_reason.empty() && saved.updating()) {
        // The pages the run did not reach stay as the earlier package has them, and the run's state is
        // kept for a resume to finish the update.
        for (; position <= count; ++position) {
            const std::string& url = urls[static_cast<std::size_t>(position - 1)];
            if (std::optional<ItemRead> kept =
                    saved.keep_not_checked(static_cast<std::size_t>(position), url, fetcher)) {
                add(std::move(*kept));
            }
        }
        try {
            if (!outcome.pages.empty()) {
                saved.save_progress(outcome.pages, snapshot, log);
            }
        } catch (const std::exception& failure) {
            // The package is still written; only a resume has less to go on.
            log(std::string("Could not keep the run's state: ") + failure.what());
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
std::vector<std::string> mapping_stage(SavedState& saved, Fetcher& fetcher, RobotsFiles& robots,
                                       RunChannels& channels, const LogSink& log,
                                       const ProgressSink& progress) {
    const std::string& home = saved.request().home;
    CategoryMap map = map_site(home, fetcher, log, *channels.stop_signal, progress,
                               {.sitemap = saved.request().options.sitemap, .robots = &robots});
    const bool nothing_found = std::all_of(map.begin(), map.end(),
                                           [](const auto& category) { return category.second.empty(); });
    if (nothing_found && saved.updating()) {
        // The home page itself could not be read: there is nothing to choose from, and no reason to
        // take a page out of the package.
        throw std::runtime_error("The map of " + home +
                                 " found no pages: its home page could not be read. The package was left as "
                                 "it was.");
    }
    std::optional<SelectionList> ticked = saved.ticked_on(map);
    const CategoryMap shown = map;
    channels.events->put({EventKind::categories, std::move(map), std::move(ticked)});
    SelectionList selection = channels.answers->take();
    saved.choose(selection, whole_categories(shown, selection));
    return selection;
}

void run(const RunRequest& asked, RunChannels& channels, const LogSink& log, const ProgressSink& progress) {
    const std::string folder = folder_text(asked.folder);
    create_folder(asked.folder, "project folder");
    // Files that an earlier run was writing when it was killed.
    remove_temporary_files(asked.folder);
    remove_temporary_files(asked.folder / "downloads");
    remove_temporary_files(asked.folder / "images");
    log("Project folder initialized securely at: " + folder);

    SavedState saved(asked, log);
    // From here on the run is the one the plan says: a resume carries on with its earlier options. Its
    // state is written with its first snapshot: a run that reads nothing leaves the folder as it was.
    const RunRequest& request = saved.request();
    if (request.options.main_content) {
        log("Main content only: each page keeps its main text, without menus, banners, sidebars or footers.");
    }

    if (request.options.robots) {
        log("Respecting robots.txt: pages that a site's robots.txt keeps from Vornquist are left out.");
    }

    Fetcher fetcher(log);
    fetcher.stop_signal = channels.stop_signal;
    RobotsFiles robots(fetcher, log, request.options.robots);
    std::vector<std::string> urls = request.urls;
    if (request.mode == MODE_CRAWL && !saved.items_known()) {
        urls = mapping_stage(saved, fetcher, robots, channels, log, progress);
    }
    if (urls.empty()) {
        throw std::runtime_error("No pages were selected.");
    }

    log(phase_banner("PHASE 2: DEEP SCRAPING"));
    ScrapeOutcome outcome = scrape_stage(urls, fetcher, robots, saved, *channels.stop_signal, log, progress);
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

    // The AI stage, with the entries that an update keeps.
    std::vector<bool> rewritten;
    ai_stage(document, request, log, *channels.stop_signal, progress, saved.reused_entries(document),
             &rewritten);
    const std::vector<PackagePage> package_pages = saved.package_pages(outcome.pages, document, rewritten);

    // The image stage runs whatever the stop signal says; it tests the signal itself.
    Json image_map = request.options.images
                         ? download_images(document, request.folder / "images", fetcher, log,
                                           *channels.stop_signal, MAX_IMAGE_BYTES, progress)
                         : empty_image_map();

    write_outputs(document, image_map, request.folder, request.options.formats, log);
    // An update that ended early keeps its run's state, for a resume to finish it.
    saved.finish(package_pages, partial && saved.updating(), log);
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
