#include "extraction/content_tree.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "extraction/furniture_words.h"
#include "extraction/html.h"

namespace vornquist {

namespace {

struct TagInfo {
    std::string_view name;
    Layout layout;
    Furniture furniture;
};

// Every element name that is not inline or that carries no readable text; all others are inline,
// except custom elements (a hyphen in the name), which are generic containers.
constexpr TagInfo TAGS[] = {
    {"address", Layout::PARAGRAPH, Furniture::NONE},
    {"article", Layout::BLOCK, Furniture::NONE},
    {"aside", Layout::BLOCK, Furniture::TAG},
    {"audio", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"blockquote", Layout::QUOTE, Furniture::NONE},
    {"body", Layout::BLOCK, Furniture::NONE},
    {"br", Layout::BREAK, Furniture::NONE},
    {"button", Layout::INLINE, Furniture::TAG},
    {"canvas", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"caption", Layout::PARAGRAPH, Furniture::NONE},
    {"center", Layout::BLOCK, Furniture::NONE},
    {"datalist", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"dd", Layout::PARAGRAPH, Furniture::NONE},
    {"details", Layout::BLOCK, Furniture::NONE},
    {"dialog", Layout::BLOCK, Furniture::TAG},
    {"dir", Layout::BLOCK, Furniture::NONE},
    {"div", Layout::BLOCK, Furniture::NONE},
    {"dl", Layout::BLOCK, Furniture::NONE},
    {"dt", Layout::PARAGRAPH, Furniture::NONE},
    {"embed", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"fieldset", Layout::BLOCK, Furniture::NONE},
    {"figcaption", Layout::PARAGRAPH, Furniture::NONE},
    {"figure", Layout::BLOCK, Furniture::NONE},
    {"footer", Layout::BLOCK, Furniture::TAG},
    {"form", Layout::BLOCK, Furniture::TAG},
    {"frameset", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"h1", Layout::HEADING, Furniture::NONE},
    {"h2", Layout::HEADING, Furniture::NONE},
    {"h3", Layout::HEADING, Furniture::NONE},
    {"h4", Layout::HEADING, Furniture::NONE},
    {"h5", Layout::HEADING, Furniture::NONE},
    {"h6", Layout::HEADING, Furniture::NONE},
    {"head", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"header", Layout::BLOCK, Furniture::TAG},
    {"hgroup", Layout::BLOCK, Furniture::NONE},
    {"hr", Layout::BLOCK, Furniture::NONE},
    {"html", Layout::BLOCK, Furniture::NONE},
    {"iframe", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"input", Layout::INLINE, Furniture::NEVER_TEXT},
    {"legend", Layout::PARAGRAPH, Furniture::NONE},
    {"li", Layout::ITEM, Furniture::NONE},
    {"listing", Layout::PRE, Furniture::NONE},
    {"main", Layout::BLOCK, Furniture::NONE},
    {"map", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"math", Layout::INLINE, Furniture::NEVER_TEXT},
    {"menu", Layout::BLOCK, Furniture::TAG},
    {"nav", Layout::BLOCK, Furniture::TAG},
    {"noframes", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"noscript", Layout::BLOCK, Furniture::TAG},
    {"object", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"ol", Layout::BLOCK, Furniture::NONE},
    {"option", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"p", Layout::PARAGRAPH, Furniture::NONE},
    {"plaintext", Layout::PRE, Furniture::NONE},
    {"pre", Layout::PRE, Furniture::NONE},
    {"script", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"search", Layout::BLOCK, Furniture::TAG},
    {"section", Layout::BLOCK, Furniture::NONE},
    {"select", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"style", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"summary", Layout::PARAGRAPH, Furniture::NONE},
    {"svg", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"table", Layout::TABLE, Furniture::NONE},
    {"tbody", Layout::TABLE, Furniture::NONE},
    {"td", Layout::CELL, Furniture::NONE},
    {"template", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"textarea", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"tfoot", Layout::TABLE, Furniture::NONE},
    {"th", Layout::CELL, Furniture::NONE},
    {"thead", Layout::TABLE, Furniture::NONE},
    {"title", Layout::BLOCK, Furniture::NEVER_TEXT},
    {"tr", Layout::ROW, Furniture::NONE},
    {"ul", Layout::BLOCK, Furniture::NONE},
    {"xmp", Layout::PRE, Furniture::NONE},
};

const TagInfo* find_tag(std::string_view name) {
    static const std::unordered_map<std::string_view, const TagInfo*> by_name = [] {
        std::unordered_map<std::string_view, const TagInfo*> map;
        for (const TagInfo& tag : TAGS) {
            map.emplace(tag.name, &tag);
        }
        return map;
    }();
    const auto found = by_name.find(name);
    return found == by_name.end() ? nullptr : found->second;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// An inline style that hides the element: display:none or visibility:hidden, blanks and case aside.
bool hides(std::string_view style) {
    std::string compact;
    for (const char c : style) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            compact += ascii_lower(c);
        }
    }
    return compact.find("display:none") != std::string::npos ||
           compact.find("visibility:hidden") != std::string::npos;
}

// A server that streams its page (React does) sends each part that was late as a hidden element with
// an id of "S:" and a hexadecimal number, and a script shows it in its place as soon as it arrives.
bool is_streamed_part(std::string_view id) {
    return id.size() > 2 && id.substr(0, 2) == "S:" &&
           std::all_of(id.begin() + 2, id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A tab's panel, a fold of an accordion (a region, to ARIA) or a block that a "read more" opens is
// hidden until the reader asks for it, and what it says is the page's as much as the text around it.
bool opens_on_request(const HtmlAttributes& attributes) {
    const std::string_view role = attributes.value("role");
    return equals_ignoring_case(role, "tabpanel") || equals_ignoring_case(role, "region") ||
           named_part(attributes.value("class")) == NamedPart::OWN_TEXT ||
           named_part(attributes.value("id")) == NamedPart::OWN_TEXT;
}

bool is_hidden(const HtmlAttributes& attributes) {
    const std::string_view style = attributes.value("style");
    const bool hidden = (attributes.has("hidden") && !is_streamed_part(attributes.value("id"))) ||
                        equals_ignoring_case(attributes.value("aria-hidden"), "true") ||
                        (!style.empty() && hides(style));
    return hidden && !opens_on_request(attributes);
}

// Elements whose name says more than their class: an article classed "newsletter-article" is an
// article, and a body classed "has-sidebar" is the whole page.
bool names_its_own_role(std::string_view name) {
    return name == "article" || name == "main" || name == "body" || name == "html";
}

// What the role, class and id of an element say about it.
Furniture named_furniture(const HtmlAttributes& attributes) {
    if (is_furniture_role(attributes.value("role"))) {
        return Furniture::NAMED;
    }
    const NamedPart by_class = named_part(attributes.value("class"));
    const NamedPart by_id = named_part(attributes.value("id"));
    if (by_class == NamedPart::CONSENT || by_id == NamedPart::CONSENT) {
        return Furniture::CONSENT;
    }
    if (by_class == NamedPart::FURNITURE || by_id == NamedPart::FURNITURE) {
        return Furniture::NAMED;
    }
    if (by_class == NamedPart::DISCUSSION || by_id == NamedPart::DISCUSSION) {
        return Furniture::DISCUSSION;
    }
    return Furniture::NONE;
}

// The itemprop values under which schema.org markup holds a page's own body text.
bool marks_body_text(std::string_view itemprop) {
    return itemprop == "articleBody" || itemprop == "mainEntity";
}

// A hash of an element's name and class value: siblings of one template, such as the cards of a grid,
// share it.
std::uint32_t shape_of(std::string_view name, std::string_view class_value) {
    std::uint32_t hash = 2166136261u;
    const auto add = [&hash](char c) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    };
    for (const char c : name) {
        add(c);
    }
    add(' ');
    for (const char c : class_value) {
        add(c);
    }
    return hash;
}

// The most nodes a tree holds: a node's index and the end of its subtree, one past its last node, are
// 32 bits each.
constexpr std::uint32_t MAX_NODES = std::numeric_limits<std::uint32_t>::max() - 1;

}  // namespace

ContentTreeBuilder::ContentTreeBuilder(std::string_view markup_hint) {
    // An element for each start tag and about as many text pieces; memory reserved and never used is
    // never touched.
    std::size_t start_tags = 0;
    for (std::size_t at = markup_hint.find('<'); at != std::string_view::npos;
         at = markup_hint.find('<', at + 1)) {
        const unsigned char next = at + 1 < markup_hint.size() ? markup_hint[at + 1] | 0x20 : 0;
        start_tags += next >= 'a' && next <= 'z' ? 1 : 0;
    }
    tree_.nodes.reserve(2 * start_tags + 1);
    ContentNode root;
    root.layout = Layout::BLOCK;
    tree_.nodes.push_back(root);
    open_.push_back(0);
}

void ContentTreeBuilder::start_element(std::string_view name, const HtmlAttributes& attributes) {
    if (silent_depth_ > 0) {
        ++silent_depth_;
        if (json_ld_open_) {
            json_ld_open_ = false;  // an element inside the script: not JSON after all
        }
        return;
    }
    const TagInfo* tag = find_tag(name);
    ContentNode node;
    node.parent = open_.back();
    // Whether the element's name or its place says what it is, whatever its class says.
    bool class_ignored = names_its_own_role(name);
    if (tag != nullptr) {
        node.layout = tag->layout;
        node.furniture = tag->furniture;
        if (article_depth_ > 0 && name == "header") {
            // An article's own header holds its title and standfirst; only the page's is a banner.
            node.furniture = Furniture::NONE;
        }
        if (name == "button" && tree_.nodes[node.parent].layout == Layout::HEADING) {
            // A button inside a heading opens what the heading names, an accordion's fold or the
            // answer to a question: its text is the heading's, whatever its class says.
            node.furniture = Furniture::NONE;
            class_ignored = true;
        }
    } else if (name.find('-') != std::string_view::npos) {
        node.layout = Layout::BLOCK;
    }
    if (node.furniture == Furniture::NEVER_TEXT) {
        // Nothing inside is text; only a JSON-LD script is read, for its descriptions.
        silent_depth_ = 1;
        json_ld_open_ =
            name == "script" && attributes.value("type").find("ld+json") != std::string_view::npos;
        if (json_ld_open_) {
            tree_.json_ld.emplace_back();
        }
        return;
    }
    if (is_hidden(attributes)) {
        node.furniture = Furniture::HIDDEN;
    } else if (node.furniture == Furniture::NONE && !class_ignored) {
        node.furniture = named_furniture(attributes);
    }
    node.shape = shape_of(name, attributes.value("class"));
    node.main_marker = name == "main" || equals_ignoring_case(attributes.value("role"), "main") ||
                       marks_body_text(attributes.value("itemprop"));
    const bool link = name == "a" && attributes.has("href");
    node.is_link = link;
    const bool article = name == "article" || name == "main";
    link_depth_ += link ? 1 : 0;
    article_depth_ += article ? 1 : 0;
    open_flags_.push_back({link, article});
    open_.push_back(append(node));
}

void ContentTreeBuilder::end_element() {
    if (silent_depth_ > 0) {
        --silent_depth_;
        json_ld_open_ = false;
        return;
    }
    if (open_.size() <= 1) {
        return;
    }
    close_top();
}

void ContentTreeBuilder::text(std::string_view piece) {
    if (silent_depth_ > 0) {
        if (json_ld_open_ && silent_depth_ == 1) {
            tree_.json_ld.back() += piece;
        }
        return;
    }
    if (tree_.text.size() + piece.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("A page of more than 4 GB of text is beyond main-content extraction");
    }
    ContentNode node;
    node.parent = open_.back();
    node.is_text = true;
    node.in_link = link_depth_ > 0;
    node.text_offset = static_cast<std::uint32_t>(tree_.text.size());
    node.text_size = static_cast<std::uint32_t>(piece.size());
    node.end = static_cast<std::uint32_t>(tree_.nodes.size() + 1);
    tree_.text += piece;
    append(node);
}

ContentTree ContentTreeBuilder::take() {
    while (open_.size() > 1) {
        close_top();
    }
    tree_.nodes[0].end = static_cast<std::uint32_t>(tree_.nodes.size());
    return std::move(tree_);
}

std::uint32_t ContentTreeBuilder::append(const ContentNode& node) {
    if (tree_.nodes.size() >= MAX_NODES) {
        throw std::length_error("A page of more than four billion nodes is beyond main-content extraction");
    }
    tree_.nodes.push_back(node);
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
}

void ContentTreeBuilder::close_top() {
    tree_.nodes[open_.back()].end = static_cast<std::uint32_t>(tree_.nodes.size());
    open_.pop_back();
    link_depth_ -= open_flags_.back().link ? 1 : 0;
    article_depth_ -= open_flags_.back().article ? 1 : 0;
    open_flags_.pop_back();
}

ContentTree build_content_tree(std::string_view markup) {
    ContentTreeBuilder builder(markup);
    parse_events(markup, builder);
    return builder.take();
}

}  // namespace vornquist
