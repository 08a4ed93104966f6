#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornquist {

// libxml2 compares each new attribute of an element with all the earlier ones, and looks through all
// open elements for every end tag that matches none of them, so a hostile page can make its parse
// quadratic. These bounds, applied to the markup before parsing, keep the parse linear in the size of
// the page; real pages never come near them.

// Attributes kept on one element. Beyond them only the first of each attribute that the image and link
// readers take (src, srcset, alt, href and the lazy-loading data-* sources) stays, so no image or link is
// lost. The attributes that main content reads besides href (class, id, role, style, hidden, aria-hidden,
// itemprop, and type for JSON-LD) count only among the first hundred: one written after them is cut, and
// its element read as if it had none. Real pages never come near that many.
inline constexpr std::size_t MAX_ATTRIBUTES = 100;

// Elements open at once; an element that would open one more closes itself at once instead (its
// attributes stay, and its content follows it, so what the element says of its content, a nav or a
// hidden attribute, no longer covers that content).
inline constexpr std::size_t MAX_DEPTH = 512;

// The markup with the bounds applied, and with every end tag dropped that the parser would pass over
// anyway (one that closes no open element): `markup` itself when nothing had to change, otherwise a
// view of `storage`. It follows how libxml2 opens and closes elements (the start tags that close open
// elements, the end tags that higher-ranking elements hold back, the elements it opens by itself) so that
// a page within the bounds parses to the same tree as before.
std::string_view bound_markup(std::string_view markup, std::string& storage);

}  // namespace vornquist
