#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/run.h"

namespace vornquist {

// Runs `work` and posts a `progress` event beside each log line that records an address of the site
// map ("[SITEMAP] Discovered …") or starts an item of the scrape stage ("[n/N] …"); every event of
// the run is passed on unchanged and in order, the final one last. The front ends run this in place
// of `work`.
void work_with_progress(RunRequest request, RunChannels channels);

// Reads the progress that one log line of a run reports, if any. `recorded` counts the addresses of
// the site map seen so far and is advanced by each mapping line.
std::optional<Progress> progress_of_log_line(const std::string& line, std::size_t& recorded);

}  // namespace vornquist
