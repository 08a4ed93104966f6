#pragma once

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

// Appends `text` as a JSON string: the quotation mark and the backslash escaped, control characters as
// \b, \f, \n, \r, \t or \u00xx, everything else ("/" and all non-ASCII characters included) as it is.
// Bytes that are not UTF-8 come out as U+FFFD.
void append_json_string(std::string_view text, std::string& out);

}  // namespace vornquist
