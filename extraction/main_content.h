#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extraction/block_text.h"
#include "extraction/content_tree.h"

namespace vornquist {

// The text that a page exists to say, without its navigation, menus, banners, share bars, related
// lists, comment forms, sidebars, footers and hidden elements, written as blocks (see block_text), plain
// or as Markdown.
// `markup` must be UTF-8.
//
// The page is read once into a light tree (see ContentTreeBuilder) that marks each element signalling
// furniture; the passes then decide what goes. The rules, in the order they apply (the thresholds are
// named at the top of main_content.cpp):
// - Never text: script, style, template, svg, form fields and the like are not read, but for the
//   descriptions in JSON-LD scripts.
// - Furniture elements go: nav, aside, header, footer, form, button, dialog, menu, noscript, search; not
//   a header inside an article or main element (the article's own title and standfirst), nor a button
//   inside a heading (the question of an accordion's fold).
// - ARIA roles of furniture go: navigation, banner, contentinfo, complementary, search, menu, dialog...
// - Class and id words of furniture go: menu, share, related, breadcrumb, pagination, ad, sidebar,
//   signature, screen-reader-only text... (see furniture_words); they are not read on article, main,
//   body and html, nor on a button inside a heading.
// - Hidden elements go: the hidden attribute, aria-hidden="true", an inline display:none or
//   visibility:hidden; not a tab's panel, an ARIA region or a block whose class or id says it opens on
//   request (accordion, collapse, content), nor a part that a streaming server sent late (id "S:" and a
//   hexadecimal number).
// - A cookie notice or consent manager (class or id words cookie, consent, gdpr) goes first, whatever its
//   size, so that what it says weighs nothing in the rules below.
// - Readers' comments (comment, comments, respond, disqus) go only when the page says enough beside them,
//   in visible characters outside links: a forum thread's posts are marked up as comments too.
// - Any signal but a cookie notice's is overruled when the element holds half of the page's text or half
//   of its visible characters outside links; a role, a class or id word (cookie notices included) also
//   when the element holds the main element (main, role="main", itemprop articleBody or mainEntity).
// - The main region is the deepest container that holds three quarters of the remaining visible
//   characters outside links; what lies outside it goes.
// - When that region says little and grids of cards (siblings of one shape, most holding a link whose
//   text is a name) say much more, the characters in the cards' links count as well and the region is
//   found again, so that a listing keeps what it lists.
// - A block equal to an earlier one of the region goes: templates write some twice, for small and for
//   large screens.
// - The description of a schema.org product or article in the page's JSON-LD is added when fewer than
//   half of its words are in the text.
// In the plain form or as Markdown (see block_text).
std::string main_content_text(std::string_view markup, TextForm form = TextForm::PLAIN);

// The same from a page read already (see ContentTreeBuilder).
std::string main_content_text(ContentTree tree, TextForm form = TextForm::PLAIN);

// A block of a page's text that main content left out, and why.
struct DroppedBlock {
    DropReason reason = DropReason::NONE;
    // The element that went, as a start tag with the attributes that the rules read (<div
    // class="cookie-notice">), or "text in " and the tag of its element for a text piece; empty for a
    // repeated block.
    std::string element;
    // Written as blocks, without what a drop inside it left out: that is a block of its own.
    std::string text;

    bool operator==(const DroppedBlock&) const = default;
};

// A page's main text with everything that was left out of it.
struct MainContentWithDrops {
    std::string text;  // main_content_text's in the same form, byte for byte
    // In document order, then the repeated blocks in the order the text met them; elements that held
    // no text are not listed, nor are the ones never read as text (script, style...).
    std::vector<DroppedBlock> dropped;
};

// The main text of a page with each block that a rule left out and that rule's reason: to see why text
// that a reader wants went missing, and to test a rule by what it drops.
MainContentWithDrops main_content_with_drops(std::string_view markup, TextForm form = TextForm::PLAIN);

}  // namespace vornquist
