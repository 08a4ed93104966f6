#include "pipeline/pipeline.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/knowledge.h"
#include "pipeline/ai_stage.h"
#include "pipeline/image_stage.h"
#include "pipeline/mapping.h"
#include "pipeline/package.h"
#include "retrieval/fetcher.h"
#include "retrieval/scrape.h"

namespace vornquist {

namespace {

namespace fs = std::filesystem;

constexpr int MAX_FAILURES = 20;
// The share rule looks at positions from this one on, and fires at this share of failures.
constexpr int SHARE_RULE_FIRST_POSITION = 10;
constexpr int SHARE_RULE_NUMERATOR = 7;
constexpr int SHARE_RULE_DENOMINATOR = 10;

constexpr const char* SNAPSHOT_NAME = "kb_backup.json";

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

// `snapshot` has seen the earlier pages of the run; only the new one is read.
void write_snapshot(const std::vector<Page>& pages, KnowledgeSnapshot& snapshot, const RunRequest& request) {
    write_file_atomically(request.folder / SNAPSHOT_NAME, snapshot.pretty_json_of(pages));
}

void remove_snapshot(const fs::path& folder) {
    std::error_code error;
    fs::remove(folder / SNAPSHOT_NAME, error);
    if (error) {
        throw std::runtime_error("Could not delete " + folder_text(folder / SNAPSHOT_NAME) + ": " +
                                 error.message());
    }
}

ScrapeOutcome scrape_stage(const std::vector<std::string>& urls, Fetcher& fetcher, const RunRequest& request,
                           const StopSignal& stop, const LogSink& log, const ProgressSink& progress) {
    ScrapeOutcome outcome;
    KnowledgeSnapshot snapshot(request.project_name);
    const TextScope text_scope = request.main_content ? TextScope::MAIN_CONTENT : TextScope::WHOLE_PAGE;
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
            outcome.pages.push_back(scrape(url, fetcher, log, request.folder, text_scope));
            consecutive_failures = 0;
            // A page whose snapshot cannot be written stays read; only the item counts as failed.
            write_snapshot(outcome.pages, snapshot, request);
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

// Maps the site, hands the map to the window and waits for the user's choice of pages.
std::vector<std::string> mapping_stage(const RunRequest& request, Fetcher& fetcher, RunChannels& channels,
                                       const LogSink& log, const ProgressSink& progress) {
    CategoryMap map = map_site(request.home, fetcher, log, *channels.stop_event, progress);
    channels.events->put({EventKind::categories, std::move(map)});
    return channels.answers->take();
}

void run(const RunRequest& request, RunChannels& channels, const LogSink& log, const ProgressSink& progress) {
    const std::string folder = folder_text(request.folder);
    create_folder(request.folder, "project folder");
    // Files that an earlier run was writing when it was killed.
    remove_temporary_files(request.folder);
    remove_temporary_files(request.folder / "downloads");
    remove_temporary_files(request.folder / "images");
    log("Project folder initialized securely at: " + folder);
    if (request.main_content) {
        log("Main content only: each page keeps its main text, without menus, banners, sidebars or footers.");
    }

    Fetcher fetcher(log);
    fetcher.stop_signal = channels.stop_event;
    std::vector<std::string> urls = request.urls;
    if (request.mode == MODE_CRAWL) {
        urls = mapping_stage(request, fetcher, channels, log, progress);
    }
    if (urls.empty()) {
        throw std::runtime_error("No pages were selected.");
    }

    log(phase_banner("PHASE 2: DEEP SCRAPING"));
    ScrapeOutcome outcome = scrape_stage(urls, fetcher, request, *channels.stop_event, log, progress);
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

    ai_stage(document, request, log, *channels.stop_event, progress);

    // The image stage runs whatever the stop signal says; it tests the signal itself.
    Json image_map = request.images ? download_images(document, request.folder / "images", fetcher, log,
                                                      *channels.stop_event, MAX_IMAGE_BYTES, progress)
                                    : empty_image_map();

    write_outputs(document, image_map, request.folder, request.formats, log);
    remove_snapshot(request.folder);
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
