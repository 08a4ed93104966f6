#include "pipeline/package.h"

#include "core/files.h"
#include "core/run.h"
#include "output/exports.h"

namespace vornquist {

Json empty_image_map() {
    Json map = Json::object();
    map["images"] = Json::array();
    return map;
}

void write_outputs(const Json& document, const Json& image_map, const std::filesystem::path& folder,
                   const std::vector<std::string>& formats, const LogSink& log) {
    create_folder(folder, "folder");

    // kb.json is written whatever `formats` holds; its entry there only shows in the form.
    write_file_atomically(folder / "kb.json", pretty_json(document));
    write_file_atomically(folder / "image_map.json", pretty_json(image_map));

    write_exports(document, folder, formats);

    log("Files created in: " + folder_text(folder));
}

}  // namespace vornquist
