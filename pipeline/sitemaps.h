#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/log_sink.h"
#include "core/stop_signal.h"
#include "fetch/fetcher.h"
#include "pipeline/robots_files.h"

namespace vornquist {

// The bounds of reading a site's sitemaps. The first two are the sitemap protocol's own limits of one
// file; the others keep a site from holding a run with files that name files.
inline constexpr std::size_t MAX_SITEMAP_ENTRIES = 50'000;
inline constexpr std::uint64_t MAX_SITEMAP_BYTES = 50ull * 1024 * 1024;  // uncompressed
inline constexpr std::size_t MAX_SITEMAP_FILES = 1'000;                  // per run
inline constexpr int MAX_SITEMAP_DEPTH = 3;  // a file named by robots.txt is at depth 1

// Reads the sitemaps of the site of `home`: those its robots.txt names, or else "/sitemap.xml". Index
// files are followed depth-first, in their order, so `take` gets every page address in the order the
// sitemaps list them, as written. `take` returns false once it wants no more, which ends the reading.
// A file served gzipped (as most .xml.gz are) is undone while it streams. Each file goes through the
// first HTTP tier, paced like a page, within the bounds of a page request and those above; `stop` is
// tested before each file. A file that cannot be read, or only in part, is logged and passed over:
// nothing a site serves here makes the run fail.
void read_sitemaps(const std::string& home, Fetcher& fetcher, RobotsFiles& robots, const LogSink& log,
                   const StopSignal& stop, const std::function<bool(const std::string& address)>& take);

}  // namespace vornquist
