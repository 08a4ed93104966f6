#include "core/package.h"

#include "core/files.h"
#include "core/run.h"

namespace vornquist {

Json empty_image_map() {
    Json map = Json::object();
    map["images"] = Json::array();
    return map;
}

void write_outputs(const Json& document, const Json& image_map, const std::filesystem::path& folder,
                   [[maybe_unused]] const std::vector<std::string>& formats, const LogSink& log) {
    create_folder(folder, "folder");

    // kb.json is written whatever `formats` holds; its entry there only shows in the form.
    write_file_atomically(folder / "kb.json", pretty_json(document));
    write_file_atomically(folder / "image_map.json", pretty_json(image_map));

    // The export files chosen in `formats` are written here, in the order Markdown, TXT, CSV, JSONL, FAQ,
    // Q&A dataset. Their writers do not exist yet, so no such file is produced.

    log("Files created in: " + folder_text(folder));
}

}  // namespace vornquist
