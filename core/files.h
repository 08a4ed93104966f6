#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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

// A file written under a temporary name beside `target` (".{name}.tmp-" and six random characters)
// and renamed over the target by `commit`, so the target's name only ever holds a complete file. On
// every other path out the temporary file is removed, and an earlier file of the target's name stays
// whole. The name is made with O_EXCL, so a link planted there is never followed, and the rename
// replaces a link at the target's name instead of writing through it. Failures throw
// std::runtime_error "Could not write {target}: {cause}".
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view data);

    // Flushes the bytes to the disk (unless told not to), closes the file and renames it over the target.
    void commit(Flush flush = Flush::to_disk);

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int descriptor_ = -1;
    bool renamed_ = false;
};

// Whether a file name has the form of this program's temporary files.
bool is_temporary_name(std::string_view file_name);

// Removes the temporary files that an earlier run left in `folder` when it was killed mid-write (not
// in its subfolders); a missing folder is fine. Best effort: a file that cannot be removed stays.
void remove_temporary_files(const std::filesystem::path& folder);

// Creates `folder` with any missing parents; an existing folder is fine. Throws std::runtime_error
// "Could not create the {what} {folder}: {cause}".
void create_folder(const std::filesystem::path& folder, std::string_view what);

// The whole of `file`, refused unread when it holds more than `max_bytes`. Throws std::runtime_error
// saying why, to follow the file's name: "is missing", "cannot be read: {cause}" or "is larger than
// {n} MiB".
std::string read_file_bounded(const std::filesystem::path& file, std::uint64_t max_bytes);

}  // namespace vornquist
