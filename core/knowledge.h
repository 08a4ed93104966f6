#pragma once

#include <string>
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

}  // namespace vornquist
