#pragma once

#include <string>
#include <string_view>

#include "extraction/content_tree.h"

namespace vornquist {

// The text that a page exists to say, without its navigation, menus, banners, share bars, related
// lists, comment forms, sidebars, footers and hidden elements, written as blocks (see block_text).
// `markup` must be UTF-8. The description of a schema.org product or article in the page's JSON-LD is
// added when the visible text lacks it.
//
// The page is read once into a light tree. Elements that signal furniture go with their content: nav,
// aside, header, footer, form, button and dialog; ARIA roles such as navigation, banner or search;
// class and id words such as menu, cookie, share, related, breadcrumb, pagination or ad; hidden ones.
// A signal is overruled when the element holds half of the page's text, and a class word also when the
// element holds the main element. Readers' comments go only when the page says enough beside them, as
// a thread's posts are marked up as comments too. The main region is then the deepest container that
// holds three quarters of the remaining letters outside links; all of its text is kept, each repeated
// block once. When that region says little and grids of cards (siblings of one shape whose names are
// links) say much more, the letters in the cards' links count as well, so a listing keeps what it lists.
std::string main_content_text(std::string_view markup);

// The same from a page read already (see ContentTreeBuilder).
std::string main_content_text(ContentTree tree);

}  // namespace vornquist
