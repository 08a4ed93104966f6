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
    DropReason furniture;
};

// Every element name that is not inline or that carries no readable text; all others are inline,
// except custom elements (a hyphen in the name), which are generic containers.
constexpr TagInfo TAGS[] = {
    {"address", Layout::PARAGRAPH, DropReason::NONE},
    {"article", Layout::BLOCK, DropReason::NONE},
    {"aside", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"audio", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"blockquote", Layout::QUOTE, DropReason::NONE},
    {"body", Layout::BLOCK, DropReason::NONE},
    {"br", Layout::BREAK, DropReason::NONE},
    {"button", Layout::INLINE, DropReason::FURNITURE_ELEMENT},
    {"canvas", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"caption", Layout::PARAGRAPH, DropReason::NONE},
    {"center", Layout::BLOCK, DropReason::NONE},
    {"datalist", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"dd", Layout::PARAGRAPH, DropReason::NONE},
    {"details", Layout::BLOCK, DropReason::NONE},
    {"dialog", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"dir", Layout::BLOCK, DropReason::NONE},
    {"div", Layout::BLOCK, DropReason::NONE},
    {"dl", Layout::BLOCK, DropReason::NONE},
    {"dt", Layout::PARAGRAPH, DropReason::NONE},
    {"embed", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"fieldset", Layout::BLOCK, DropReason::NONE},
    {"figcaption", Layout::PARAGRAPH, DropReason::NONE},
    {"figure", Layout::BLOCK, DropReason::NONE},
    {"footer", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"form", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"frameset", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"h1", Layout::HEADING, DropReason::NONE},
    {"h2", Layout::HEADING, DropReason::NONE},
    {"h3", Layout::HEADING, DropReason::NONE},
    {"h4", Layout::HEADING, DropReason::NONE},
    {"h5", Layout::HEADING, DropReason::NONE},
    {"h6", Layout::HEADING, DropReason::NONE},
    {"head", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"header", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"hgroup", Layout::BLOCK, DropReason::NONE},
    {"hr", Layout::BLOCK, DropReason::NONE},
    {"html", Layout::BLOCK, DropReason::NONE},
    {"iframe", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"input", Layout::INLINE, DropReason::NEVER_TEXT},
    {"legend", Layout::PARAGRAPH, DropReason::NONE},
    {"li", Layout::ITEM, DropReason::NONE},
    {"listing", Layout::PRE, DropReason::NONE},
    {"main", Layout::BLOCK, DropReason::NONE},
    {"map", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"math", Layout::INLINE, DropReason::NEVER_TEXT},
    {"menu", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"nav", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"noframes", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"noscript", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"object", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"ol", Layout::BLOCK, DropReason::NONE},
    {"option", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"p", Layout::PARAGRAPH, DropReason::NONE},
    {"plaintext", Layout::PRE, DropReason::NONE},
    {"pre", Layout::PRE, DropReason::NONE},
    {"script", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"search", Layout::BLOCK, DropReason::FURNITURE_ELEMENT},
    {"section", Layout::BLOCK, DropReason::NONE},
    {"select", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"style", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"summary", Layout::PARAGRAPH, DropReason::NONE},
    {"svg", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"table", Layout::TABLE, DropReason::NONE},
    {"tbody", Layout::TABLE, DropReason::NONE},
    {"td", Layout::CELL, DropReason::NONE},
    {"template", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"textarea", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"tfoot", Layout::TABLE, DropReason::NONE},
    {"th", Layout::CELL, DropReason::NONE},
    {"thead", Layout::TABLE, DropReason::NONE},
    {"title", Layout::BLOCK, DropReason::NEVER_TEXT},
    {"tr", Layout::ROW, DropReason::NONE},
    {"ul", Layout::BLOCK, DropReason::NONE},
    {"xmp", Layout::PRE, DropReason::NONE},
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
DropReason named_furniture(const HtmlAttributes& attributes) {
    if (is_furniture_role(attributes.value("role"))) {
        return DropReason::ARIA_ROLE;
    }
    const NamedPart by_class = named_part(attributes.value("class"));
    const NamedPart by_id = named_part(attributes.value("id"));
    if (by_class == NamedPart::CONSENT || by_id == NamedPart::CONSENT) {
        return DropReason::CONSENT;
    }
    if (by_class == NamedPart::FURNITURE || by_id == NamedPart::FURNITURE) {
        return DropReason::FURNITURE_WORD;
    }
    if (by_class == NamedPart::DISCUSSION || by_id == NamedPart::DISCUSSION) {
        return DropReason::COMMENTS;
    }
    return DropReason::NONE;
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

// An element as a start tag with the attributes that its furniture signals read, for reports of what
// was dropped.
std::string label_of(std::string_view name, const HtmlAttributes& attributes) {
    std::string label = "<" + std::string(name);
    for (const std::string_view attribute :
         {"id", "class", "role", "itemprop", "hidden", "aria-hidden", "style"}) {
        if (!attributes.has(attribute)) {
            continue;
        }
        label += ' ';
        label += attribute;
        const std::string_view value = attributes.value(attribute);
        if (!value.empty()) {
            label += "=\"";
            label += value;
            label += '"';
        }
    }
    return label + ">";
}

// The language that a class value names for code: "language-x" or "lang-x", as the highlighters of
// the web write it; empty when none. Only the characters of language names are kept, so the name cannot
// end a Markdown fence's info line.
std::string code_language(std::string_view class_value) {
    constexpr std::size_t MAX_LANGUAGE_LENGTH = 32;
    std::size_t pos = 0;
    while (pos < class_value.size()) {
        const std::size_t start = class_value.find_first_not_of(" \t\n\r\f", pos);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = class_value.find_first_of(" \t\n\r\f", start);
        end = end == std::string_view::npos ? class_value.size() : end;
        std::string_view word = class_value.substr(start, end - start);
        pos = end;
        for (const std::string_view prefix : {"language-", "lang-"}) {
            if (word.size() <= prefix.size() || !equals_ignoring_case(word.substr(0, prefix.size()), prefix)) {
                continue;
            }
            std::string language;
            for (const char c : word.substr(prefix.size(), MAX_LANGUAGE_LENGTH)) {
                const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '+' || c == '#' || c == '-' || c == '_' || c == '.';
                if (!kept) {
                    return language;
                }
                language += c;
            }
            return language;
        }
    }
    return {};
}

// The most nodes a tree holds: a node's index and the end of its subtree, one past its last node, are
// 32 bits each.
constexpr std::uint32_t MAX_NODES = std::numeric_limits<std::uint32_t>::max() - 1;

}  // namespace

std::string_view describe(DropReason reason) {
    switch (reason) {
        case DropReason::NONE:
            return "kept";
        case DropReason::NEVER_TEXT:
            return "never text";
        case DropReason::FURNITURE_ELEMENT:
            return "furniture element";
        case DropReason::ARIA_ROLE:
            return "ARIA role";
        case DropReason::FURNITURE_WORD:
            return "furniture class/id word";
        case DropReason::HIDDEN:
            return "hidden";
        case DropReason::CONSENT:
            return "cookie/consent notice";
        case DropReason::COMMENTS:
            return "readers' comments";
        case DropReason::OUTSIDE_REGION:
            return "outside the main region";
        case DropReason::REPEATED_BLOCK:
            return "repeated block";
    }
    return "unknown reason";
}

ContentTreeBuilder::ContentTreeBuilder(std::string_view markup_hint, ElementLabels labels) : labels_(labels) {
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
        if (node.layout == Layout::HEADING) {
            node.heading_level = static_cast<std::uint8_t>(name[1] - '0');
        } else if (name == "ol") {
            node.mark = Mark::NUMBERED_LIST;
        } else if (name == "ul" || name == "menu" || name == "dir") {
            node.mark = Mark::BULLET_LIST;
        } else if (name == "dt") {
            node.mark = Mark::TERM;
        }
        if (article_depth_ > 0 && name == "header") {
            // An article's own header holds its title and standfirst; only the page's is a banner.
            node.furniture = DropReason::NONE;
        }
        if (name == "button" && tree_.nodes[node.parent].layout == Layout::HEADING) {
            // A button inside a heading opens what the heading names, an accordion's fold or the
            // answer to a question: its text is the heading's, whatever its class says.
            node.furniture = DropReason::NONE;
            class_ignored = true;
        }
    } else if (name.find('-') != std::string_view::npos) {
        node.layout = Layout::BLOCK;
    }
    if (node.furniture == DropReason::NEVER_TEXT) {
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
        node.furniture = DropReason::HIDDEN;
    } else if (node.furniture == DropReason::NONE && !class_ignored) {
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
    const std::uint32_t index = append(node);
    if (node.layout == Layout::PRE || (name == "code" && tree_.nodes[node.parent].layout == Layout::PRE)) {
        const std::uint32_t pre = node.layout == Layout::PRE ? index : node.parent;
        const bool named = !tree_.code_languages.empty() && tree_.code_languages.back().first == pre;
        if (!named) {
            std::string language = code_language(attributes.value("class"));
            if (!language.empty()) {
                tree_.code_languages.emplace_back(pre, std::move(language));
            }
        }
    }
    if (labels_ == ElementLabels::ON) {
        tree_.labels.resize(index);
        tree_.labels.push_back(label_of(name, attributes));
    }
    open_.push_back(index);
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
    if (labels_ == ElementLabels::ON) {
        tree_.labels.resize(tree_.nodes.size());
    }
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

ContentTree build_content_tree(std::string_view markup, ElementLabels labels) {
    ContentTreeBuilder builder(markup, labels);
    parse_events(markup, builder);
    return builder.take();
}

}  // namespace vornquist
