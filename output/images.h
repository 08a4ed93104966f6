#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/knowledge.h"
#include "core/log_sink.h"
#include "core/run.h"
#include "core/stop_signal.h"
#include "retrieval/fetcher.h"
#include "retrieval/http_session.h"

namespace vornquist {

// An image body larger than this is abandoned while it streams in, and the candidate is skipped like any
// other that fails.
inline constexpr std::size_t MAX_IMAGE_BYTES = 64 * 1024 * 1024;

// A picture is kept when its body has at least this many bytes and, when its size could be read, both
// sides have at least MIN_IMAGE_SIDE pixels.
inline constexpr std::size_t MIN_IMAGE_BYTES = 8000;
inline constexpr std::uint32_t MIN_IMAGE_SIDE = 200;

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
                     const LogSink& log, const StopSignal& stop_event,
                     std::size_t max_body_bytes = MAX_IMAGE_BYTES, const ProgressSink& progress = {});

// Width and height in pixels read from the first bytes of a PNG, GIF or JPEG (frame markers C0 to C3);
// (0, 0) when the kind is not one of these or the size cannot be read.
std::pair<std::uint32_t, std::uint32_t> image_dimensions(std::string_view content);

// A file-name stem made from a page title: lower-cased, every run of characters other than a-z and 0-9
// turned into one "-", trimmed of "-", cut to 80 characters; "image" when nothing is left.
std::string safe_name(std::string_view value);

// The extension of a saved image, with its dot: the requested address's own when it is .jpg, .jpeg,
// .png, .webp or .gif, otherwise the one of the reply's content type, and ".jpg" when that is unknown.
std::string extension_for(const HttpResponse& response, std::string_view source_url);

}  // namespace vornquist
