#pragma once

#include <string_view>

namespace vornquist {

// What the words of a class or id value say about an element.
enum class NamedPart {
    NONE,
    FURNITURE,   // nav, menu, footer, sidebar, share, related, breadcrumb, pagination, ad...
    DISCUSSION,  // comment, comments, respond: readers' comments, or the posts of a forum thread
    CONSENT,     // cookie, consent, gdpr: a cookie notice or consent manager, never a page's text
    OWN_TEXT,    // accordion, collapse, content: the page's own text, even while hidden until opened
};

// Reads a class or id value word by word (split at anything but letters and digits, and between a
// lower-case letter and a capital, letter case ignored). Consent wins over furniture, furniture over
// discussion, discussion over own text.
NamedPart named_part(std::string_view class_or_id);

// Whether an ARIA role marks page furniture: navigation, banner, contentinfo, complementary, search,
// menu, dialog and the like.
bool is_furniture_role(std::string_view role);

}  // namespace vornquist
