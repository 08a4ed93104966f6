#include "pipeline/mapping.h"

#include "retrieval/crawl.h"

namespace vornquist {

MappingCancelled::MappingCancelled() : std::runtime_error("Sitemap mapping cancelled by user.") {}

CategoryMap map_site(const std::string& home, Fetcher& fetcher, const LogSink& log, const StopSignal& stop,
                     const ProgressSink& progress) {
    CategoryMap map = crawl(home, fetcher, log, stop, progress);
    // A map cut short would offer the user only the pages found so far.
    if (stop.is_set()) {
        throw MappingCancelled();
    }
    return map;
}

}  // namespace vornquist
