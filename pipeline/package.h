#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log_sink.h"

namespace vornquist {

// The image map written when no image stage ran: {"images": []}.
Json empty_image_map();

// Writes the package into `folder` (created with its parents if missing): kb.json, image_map.json and
// the export files chosen in `formats`, then logs "Files created in: {folder}". A file-system failure
// is thrown to the caller.
void write_outputs(const Json& document, const Json& image_map, const std::filesystem::path& folder,
                   const std::vector<std::string>& formats, const LogSink& log);

}  // namespace vornquist
