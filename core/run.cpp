#include "core/run.h"

#include <string_view>

namespace vornquist {

std::string folder_text(const std::filesystem::path& folder) {
    // Only what cannot change the folder meant goes: doubled and trailing separators and "." parts.
    // ".." stays as written, since "link/.." need not be the folder that holds "link".
    const std::string written = folder.string();
    std::string text = written.starts_with('/') ? "/" : "";
    std::string_view rest(written);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (!text.empty() && text.back() != '/') {
            text += '/';
        }
        text += part;
    }
    return text.empty() ? "." : text;
}

std::string outcome_line(const ProgressEvent& final_event) {
    return (final_event.kind == EventKind::done ? "Completed: " : "Error: ") + final_event.text();
}

}  // namespace vornquist
