#pragma once

#include <string_view>

namespace vornquist {

// Whether a class or id value names page furniture: one of its words (split at anything but letters
// and digits, and between a lower-case letter and a capital) is a word such as nav, menu, footer,
// sidebar, cookie, share, related, comments, breadcrumb, pagination or ad. Letter case is ignored.
bool names_furniture(std::string_view class_or_id);

// Whether an ARIA role marks page furniture: navigation, banner, contentinfo, complementary, search,
// menu, dialog and the like.
bool is_furniture_role(std::string_view role);

}  // namespace vornquist
