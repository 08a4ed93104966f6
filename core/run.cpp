#include "core/run.h"

namespace vornquist {

std::string folder_text(const std::filesystem::path& folder) {
    std::string text = folder.lexically_normal().string();
    // "a/b/" normalises to "a/b/"; the root "/" keeps its only separator.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace vornquist
