#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extraction/html.h"

namespace vornquist {

// How an element lays out its text, as far as plain text cares.
enum class Layout : std::uint8_t {
    INLINE,     // never breaks a line: a, b, span, unknown names without a hyphen
    BLOCK,      // a generic container: div, section, article, custom elements
    HEADING,    // h1 to h6
    PARAGRAPH,  // p, address, summary, caption, figcaption, dt, dd and the like
    QUOTE,      // blockquote
    ITEM,       // li
    ROW,        // tr
    CELL,       // td, th
    TABLE,      // table and its sections
    PRE,        // pre, listing, plaintext, xmp: line breaks kept
    BREAK,      // br
};

// What an element means to a Markdown text beyond its layout.
enum class Mark : std::uint8_t {
    NONE,
    BULLET_LIST,    // ul, menu, dir
    NUMBERED_LIST,  // ol
    TERM,           // dt, written in bold before its description
};

// Why text is left out of a page's main content. The tree builder records on each element the signal
// that its name, role, class, id or attributes give (ContentNode::furniture); the passes of main content
// decide whether the element goes with it, and add the reasons that only they see.
enum class DropReason : std::uint8_t {
    NONE,
    NEVER_TEXT,         // script, style, template, head, svg, form fields: never a node of the tree
    FURNITURE_ELEMENT,  // nav, aside, header, footer, form, button, dialog, noscript and the like
    ARIA_ROLE,          // an ARIA role of page furniture: navigation, banner, search, complementary...
    FURNITURE_WORD,     // a class/id word of page furniture (menu, share, sidebar...)
    HIDDEN,             // hidden attribute, aria-hidden="true", inline display:none or visibility:hidden
    CONSENT,            // a class/id word of a cookie notice or consent manager
    COMMENTS,           // a class/id word of comments: readers' comments, or the posts of a thread
    OUTSIDE_REGION,     // outside the main region, which only the passes find
    REPEATED_BLOCK,     // a block of the region equal to an earlier one, left out as the text is written
};

// The reason in a few words, for reports: "furniture element", "ARIA role", "hidden"...
std::string_view describe(DropReason reason);

// One element or text piece of a page, in document order. Every element's subtree is the contiguous
// range of nodes from itself up to `end`, so subtrees are walked and skipped without recursion.
struct ContentNode {
    std::uint32_t parent = 0;  // the root's parent is itself
    std::uint32_t end = 0;     // one past the last node of the subtree
    std::uint32_t text_offset = 0;
    std::uint32_t text_size = 0;  // text nodes only: a slice of ContentTree::text
    std::uint32_t shape = 0;      // elements only: a hash of the name and class, alike for alike siblings
    Layout layout = Layout::INLINE;
    Mark mark = Mark::NONE;
    std::uint8_t heading_level = 0;  // 1 to 6 for h1 to h6
    DropReason furniture = DropReason::NONE;  // elements only: the signal that they are page furniture
    bool is_text = false;
    bool in_link = false;      // text inside an a element with an address
    bool is_link = false;      // an a element with an address
    bool main_marker = false;  // main, role="main", or the itemprop of an article's body
};

// A page reduced to what main-content extraction needs: elements with their layout and furniture
// signals, text pieces, and the JSON-LD blocks, which are read although their script is no text.
struct ContentTree {
    std::vector<ContentNode> nodes;  // nodes[0] is a synthetic root holding the whole document
    std::string text;                // all text pieces, back to back
    std::vector<std::string> json_ld;
    // The language that preformatted elements name for their code (class "language-x" on the element or
    // on a code element directly inside it), by node, in node order.
    std::vector<std::pair<std::uint32_t, std::string>> code_languages;
    // With ElementLabels::ON, one per node: each element as a start tag with the attributes that the
    // furniture signals read, empty for the root and for text pieces. Otherwise empty.
    std::vector<std::string> labels;

    std::string_view text_of(const ContentNode& node) const {
        return std::string_view(text).substr(node.text_offset, node.text_size);
    }
};

// Whether the tree keeps a label of each element (ContentTree::labels), for reports of what was dropped.
enum class ElementLabels : bool { OFF, ON };

// Builds the tree from the parser's events (no libxml2 tree); feed it one parse, then take the tree.
class ContentTreeBuilder final : public HtmlEvents {
public:
    // `markup_hint` is the markup about to be parsed: the node array is sized from its tags up front,
    // so that a page of millions of elements is not copied each time the array grows.
    explicit ContentTreeBuilder(std::string_view markup_hint = {}, ElementLabels labels = ElementLabels::OFF);

    void start_element(std::string_view name, const HtmlAttributes& attributes) override;
    void end_element() override;
    void text(std::string_view piece) override;

    ContentTree take();

private:
    std::uint32_t append(const ContentNode& node);
    void close_top();

    ContentTree tree_;
    std::vector<std::uint32_t> open_;  // the open elements that are nodes, the root first
    struct OpenFlags {
        bool link;     // an a element with an address
        bool article;  // an article or main element
    };
    std::vector<OpenFlags> open_flags_;  // for each open element but the root
    std::size_t link_depth_ = 0;
    std::size_t article_depth_ = 0;
    std::size_t silent_depth_ = 0;  // elements open inside one whose content is never text
    bool json_ld_open_ = false;
    const ElementLabels labels_;
};

// Builds the tree in one pass over the parser's events, as parse_events reads the markup: bounded,
// repaired, UTF-8.
ContentTree build_content_tree(std::string_view markup, ElementLabels labels = ElementLabels::OFF);

}  // namespace vornquist
