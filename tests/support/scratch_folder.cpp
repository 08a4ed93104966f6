/*
 * Gives a test its own folder on disk and reads back files and folder listings. The constructor
 * makes the folder or throws, while the destructor ignores errors, since it must not throw.
 */
#include "tests/support/scratch_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vornquist::testing {

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vornquist-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch folder");
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Without owner write and search rights on the folder, which a test may have taken away, its
    // entries could not be deleted.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Only the last part of the path is kept; subfolders are listed but not entered.
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace vornquist::testing
