#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/page.h"

namespace vornquist {

// Builds the knowledge base document from the page records of a run: `schema_version`, `project`,
// `pages` (one entry per record, with its keyword-matched sentences), `keywords` and `source_policy`.
// Pure: it reads only its arguments and is rebuilt from scratch on every call.
Json knowledge_from(const std::vector<Page>& pages, const std::string& project_name);

// A page as a knowledge base document's entry holds it, without the keyword lists: url, title, content,
// images and scraping method. The state of a package keeps its pages so.
Json page_entry(const Page& page);
// The page behind an entry of either kind. Throws std::runtime_error naming what is missing or wrong.
Page page_from_entry(const Json& entry);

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

}  // namespace vornquist
