#pragma once

#include "core/run.h"

namespace vornquist {

// Carries out one run on the calling (worker) thread: folder set-up, the mapping stage in crawl mode,
// the scrape stage with its abandonment rules and snapshots, the document with its run status, and the
// finishing stage. Everything it has to say goes to `channels.events`, ending with exactly one `done`
// or `error` event. It never throws.
void work(RunRequest request, RunChannels channels);

}  // namespace vornquist
