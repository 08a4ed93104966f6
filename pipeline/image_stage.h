#pragma once

#include <cstddef>
#include <filesystem>

#include "core/json.h"
#include "core/log_sink.h"
#include "core/progress.h"
#include "core/stop_signal.h"
#include "fetch/fetcher.h"

namespace vornquist {

// An image body larger than this is abandoned while it streams in, and the candidate is skipped like any
// other that fails.
inline constexpr std::size_t MAX_IMAGE_BYTES = 64 * 1024 * 1024;

// The image stage: fetches the image candidates of every page entry of the knowledge base document
// `data` through the fetcher's session (unpaced, with the page as Referer), keeps the pictures that
// are large enough in bytes and in pixels, saves them into `folder` (created if missing) as
// "{stem}-{number}{extension}", and returns the image map {"images": [...]} with one entry per saved
// file. Each address is tried once per call, and a name is used once per call: a second image that would
// get a name already used gets "-2" (then "-3", ...) before its extension. A failed or rejected
// candidate is skipped without a word; Stop is honoured before each page and each candidate.
// `max_body_bytes` is the bound on one body. `progress` hears of each page entry as its candidates
// are taken up. Throws only when the folder cannot be created.
Json download_images(const Json& data, const std::filesystem::path& folder, Fetcher& fetcher,
                     const LogSink& log, const StopSignal& stop_signal,
                     std::size_t max_body_bytes = MAX_IMAGE_BYTES, const ProgressSink& progress = {});

}  // namespace vornquist
