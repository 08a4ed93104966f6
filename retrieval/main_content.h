#pragma once

#include <string>
#include <string_view>

#include "retrieval/content_tree.h"

namespace vornquist {

// The text that a page exists to say, without its navigation, menus, banners, share bars, related
// lists, comment forms, sidebars, footers and hidden elements, written as blocks (see block_text).
// `markup` must be UTF-8. The description of a schema.org product or article in the page's JSON-LD is
// added when the visible text lacks it.
std::string main_content_text(std::string_view markup);

// The same from a page read already (see ContentTreeBuilder).
std::string main_content_text(ContentTree tree);

}  // namespace vornquist
