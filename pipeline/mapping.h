#pragma once

#include <stdexcept>
#include <string>

#include "core/log_sink.h"
#include "core/progress.h"
#include "core/run.h"
#include "core/stop_signal.h"
#include "retrieval/fetcher.h"

namespace vornquist {

// A mapping stage that Stop ended before the map was complete: "Sitemap mapping cancelled by user.".
class MappingCancelled : public std::runtime_error {
public:
    MappingCancelled();
};

// The mapping stage of a whole-site run and of a map made on its own: maps the site from `home` and
// returns the category map, or throws MappingCancelled when `stop` was set while mapping.
CategoryMap map_site(const std::string& home, Fetcher& fetcher, const LogSink& log, const StopSignal& stop,
                     const ProgressSink& progress = {});

}  // namespace vornquist
