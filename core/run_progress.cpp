#include "core/run_progress.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/pipeline.h"
#include "retrieval/crawl.h"

namespace vornquist {

namespace {

// "[12/40] address" gives 12 and 40.
std::optional<Progress> scrape_item(std::string_view line) {
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    Progress progress{Stage::scraping, 0, 0};
    const char* end = line.data() + line.size();
    auto [after_position, position_error] = std::from_chars(line.data() + 1, end, progress.position);
    if (position_error != std::errc() || after_position == end || *after_position != '/') {
        return std::nullopt;
    }
    auto [after_total, total_error] = std::from_chars(after_position + 1, end, progress.total);
    if (total_error != std::errc() || std::string_view(after_total, end - after_total).substr(0, 2) != "] ") {
        return std::nullopt;
    }
    return progress;
}

}  // namespace

std::optional<Progress> progress_of_log_line(const std::string& line, std::size_t& recorded) {
    if (line.starts_with("[SITEMAP] Discovered Page ") || line.starts_with("[SITEMAP] Discovered Media: ")) {
        return Progress{Stage::mapping, ++recorded, MAX_PAGES};
    }
    return scrape_item(line);
}

void work_with_progress(RunRequest request, RunChannels channels) {
    RunChannels inner = channels;
    inner.events = std::make_shared<EventQueue>();
    // The run posts into its own queue; this thread passes each event on, with the progress it reports
    // put just before its log line. The run's final event ends the thread.
    std::thread forward;
    try {
        forward = std::thread([from = inner.events, to = channels.events] {
            std::size_t recorded = 0;
            for (;;) {
                ProgressEvent event = from->take();
                if (event.kind == EventKind::log) {
                    if (std::optional<Progress> progress = progress_of_log_line(event.text(), recorded)) {
                        to->put({EventKind::progress, *progress});
                    }
                }
                const bool last = event.kind == EventKind::done || event.kind == EventKind::error;
                to->put(std::move(event));
                if (last) {
                    return;
                }
            }
        });
    } catch (const std::system_error& failure) {
        // Without the forwarder the run could not be heard: end it the way the run itself would.
        channels.events->put({EventKind::error, std::string(failure.what())});
        return;
    }
    work(std::move(request), std::move(inner));
    forward.join();
}

}  // namespace vornquist
