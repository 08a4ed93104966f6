#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace vornquist::testing {

// A fresh, empty folder under the system's temporary folder, removed with everything in it when the
// object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole contents of a file, as bytes.
std::string read_file(const std::filesystem::path& file);

// The names of the entries of a folder, sorted.
std::set<std::string> names_in(const std::filesystem::path& folder);

}  // namespace vornquist::testing
