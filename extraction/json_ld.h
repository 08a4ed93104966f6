#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornquist {

// The objects nested deeper than this in one JSON-LD block are not read, and the reading stops there,
// so that a hostile page cannot make the reader's stack or memory grow with the nesting.
inline constexpr std::size_t MAX_JSON_LD_DEPTH = 256;

// The `description` texts of the schema.org products and articles (Product, ProductGroup, Article and
// its kinds, BlogPosting) described in one JSON-LD block, in the order their objects end, as written
// (they may hold markup). A block that is no valid JSON gives what was read before the fault.
std::vector<std::string> json_ld_descriptions(std::string_view block);

}  // namespace vornquist
