#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/log_sink.h"
#include "core/progress.h"
#include "core/run.h"
#include "core/stop_signal.h"
#include "fetch/fetcher.h"
#include "pipeline/robots_files.h"

namespace vornquist {

// The mapper records at most this many addresses, pages and media addresses together.
inline constexpr std::size_t MAX_PAGES = 500;

// The address in the normal form the mapper works with: fragment and last-segment parameters dropped,
// scheme and authority lower-cased, trailing slashes removed, an empty query dropped.
std::string normalize_url(std::string_view url);

// The category of an address (and its page title, when known): by extension first, then by keyword.
std::string category_for(std::string_view url, std::string_view title = {});

// Where a map's addresses come from beside the walk from the homepage, and what the site allows.
struct MapSources {
    // The site's sitemaps first: their addresses on the homepage's authority are recorded, in their
    // order and without a request, before the walk adds what they lack.
    bool sitemap = false;
    // The run's robots.txt files: an address they refuse is neither fetched nor recorded. None: every
    // address may be fetched, and robots.txt is read only for the sitemaps it names.
    RobotsFiles* robots = nullptr;
};

// Maps the site breadth-first from `home` with the fast chain, staying on the homepage's authority,
// and returns the category map. Tests `stop` once per address. `progress` hears of every address
// recorded, beside its log line.
CategoryMap crawl(const std::string& home, Fetcher& fetcher, const LogSink& log, const StopSignal& stop,
                  const ProgressSink& progress = {}, const MapSources& sources = {});

// A mapping stage that Stop ended before the map was complete: "Sitemap mapping cancelled by user.".
class MappingCancelled : public std::runtime_error {
public:
    MappingCancelled();
};

// The mapping stage of a whole-site run and of a map made on its own: maps the site from `home` and
// returns the category map, or throws MappingCancelled when `stop` was set while mapping.
CategoryMap map_site(const std::string& home, Fetcher& fetcher, const LogSink& log, const StopSignal& stop,
                     const ProgressSink& progress = {}, const MapSources& sources = {});

}  // namespace vornquist
