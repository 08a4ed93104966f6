#pragma once

#include <filesystem>
#include <string_view>

namespace vornquist {

// Writes `contents` to `target` whole: into a temporary file beside it, flushed to disk, then renamed
// over the target, so a crash mid-write leaves either the old file or the new one, never half of one.
// Throws std::runtime_error naming the file and the cause (a full disk, a missing folder, ...).
void write_file_atomically(const std::filesystem::path& target, std::string_view contents);

// Creates `folder` with any missing parents; an existing folder is fine. Throws std::runtime_error
// "Could not create the {what} {folder}: {cause}".
void create_folder(const std::filesystem::path& folder, std::string_view what);

}  // namespace vornquist
