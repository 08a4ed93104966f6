#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/page.h"

namespace vornquist {

using Json = nlohmann::ordered_json;

// Builds the knowledge base document from the page records of a run: `schema_version`, `project`,
// `pages` (one entry per record, with its keyword-matched sentences), `keywords` and `source_policy`.
// Pure: it reads only its arguments and is rebuilt from scratch on every call.
Json knowledge_from(const std::vector<Page>& pages, const std::string& project_name);

// The whole sentences of `text` longer than 20 code points, in text order.
std::vector<std::string> sentences(const std::string& text);

// The pretty form shared by kb.json, kb_backup.json and image_map.json: two blanks per level, members
// in insertion order, non-ASCII written as it is, no final line feed.
std::string pretty_json(const Json& value);

// The snapshot of a run that grows one page at a time: pretty_json(knowledge_from(pages, project_name)),
// byte for byte, at a cost that follows the pages added since the last call rather than all pages so
// far. Each page is read once, when it first shows up: its entry is serialised then and there, and its
// keyword tokens join running counts from which the ranking is kept.
//
//     KnowledgeSnapshot snapshot(project_name);
//     pages.push_back(next_page);
//     write_file_atomically(folder / "kb_backup.json", snapshot.pretty_json_of(pages));
class KnowledgeSnapshot {
public:
    explicit KnowledgeSnapshot(std::string project_name);
    ~KnowledgeSnapshot();
    KnowledgeSnapshot(KnowledgeSnapshot&&) noexcept;
    KnowledgeSnapshot& operator=(KnowledgeSnapshot&&) noexcept;

    // The pretty JSON of the document of `pages`, valid until the next call. `pages` holds the pages of
    // the previous call, unchanged and in the same order, and perhaps more after them; only those are
    // read. (Fewer pages than before start the document over.) When a page cannot be added, the failure
    // is thrown and the next call starts over from the first page.
    std::string_view pretty_json_of(const std::vector<Page>& pages);

private:
    struct State;
    std::string project_name_;
    std::unique_ptr<State> state_;
};

// Appends `text` as a JSON string: the quotation mark and the backslash escaped, control characters as
// \b, \f, \n, \r, \t or \u00xx, everything else ("/" and all non-ASCII characters included) as it is.
// Bytes that are not UTF-8 come out as U+FFFD.
void append_json_string(std::string_view text, std::string& out);

}  // namespace vornquist
