#pragma once

#include <filesystem>
#include <string_view>

namespace vornquist {

// Whether write_file_atomically flushes the new file to disk before it takes the target's place.
enum class Flush {
    to_disk,
    // The new file still replaces the old one whole, and a failed write leaves no half file; only a
    // power cut shortly after may lose it. For many small files that can be fetched again (images),
    // where one flush each would cost more than the rest of the work.
    none,
};

// Writes `contents` to `target` whole: into a temporary file beside it, flushed to disk, then renamed
// over the target, so a crash mid-write leaves either the old file or the new one, never half of one.
// Throws std::runtime_error naming the file and the cause (a full disk, a missing folder, ...).
void write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                           Flush flush = Flush::to_disk);

// Creates `folder` with any missing parents; an existing folder is fine. Throws std::runtime_error
// "Could not create the {what} {folder}: {cause}".
void create_folder(const std::filesystem::path& folder, std::string_view what);

}  // namespace vornquist
