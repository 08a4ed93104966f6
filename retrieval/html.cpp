#include "retrieval/html.h"

#include <array>
#include <climits>
#include <new>

#include <libxml/HTMLtree.h>
#include <libxml/parser.h>

#include "core/unicode.h"

namespace vornquist {

namespace {

// Lenient, quiet and offline. The huge-document option lifts libxml2's nesting limit of 256 levels,
// beyond which it would silently drop the whole rest of the page. The markup is UTF-8 already, so a
// meta charset inside the document must not make libxml2 decode it a second time.
constexpr int PARSE_OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                              HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

constexpr char32_t REPLACEMENT = 0xFFFD;

std::string_view name_of(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

bool is_element(const xmlNode* node) { return node->type == XML_ELEMENT_NODE; }

bool is_character_data(const xmlNode* node) {
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

bool has_any_name(const xmlNode* node, const std::vector<std::string_view>& names) {
    const std::string_view name = name_of(node);
    for (const std::string_view wanted : names) {
        if (name == wanted) {
            return true;
        }
    }
    return false;
}

// Document order without recursion: the tree's parent links lead back up, so depth costs no stack.
// `top` bounds the walk to its subtree; with `descend` false the children of `node` are passed over.
xmlNode* following(const xmlNode* node, const xmlNode* top, bool descend) {
    const bool can_descend =
        node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
    if (descend && can_descend && node->children != nullptr) {
        return node->children;
    }
    while (node != top) {
        if (node->next != nullptr) {
            return node->next;
        }
        node = node->parent;
        if (node == nullptr) {
            return nullptr;
        }
    }
    return nullptr;
}

// libxml2 drops the C0 controls from text, yet vertical tab, form feed and U+001C to U+001E end a line
// of page text; they become line feeds before parsing so that the words on either side stay apart.
constexpr bool is_dropped_line_boundary(unsigned char byte) {
    return byte == 0x0B || byte == 0x0C || byte == 0x1C || byte == 0x1D || byte == 0x1E;
}

// True when the bytes hold a NUL, a line boundary that libxml2 would drop, or invalid UTF-8. This looks
// at every byte of every page, so the common bytes cost one table lookup.
bool needs_repair(std::string_view markup) {
    static constexpr auto ATTENTION = [] {
        std::array<bool, 256> table{};
        for (int byte = 0; byte < 256; ++byte) {
            table[byte] = byte == 0 || byte >= 0x80 || is_dropped_line_boundary(static_cast<unsigned char>(byte));
        }
        return table;
    }();
    std::size_t pos = 0;
    while (pos < markup.size()) {
        const unsigned char byte = static_cast<unsigned char>(markup[pos]);
        if (!ATTENTION[byte]) {
            ++pos;
            continue;
        }
        if (byte < 0x80) {
            return true;
        }
        const std::size_t before = pos;
        if (unicode::next(markup, pos) == REPLACEMENT && pos - before == 1) {
            return true;
        }
    }
    return false;
}

// libxml2 ends the whole parse at a NUL inside a tag or an attribute, and copies invalid UTF-8 through
// into its text (or re-reads what follows as Latin-1). Both become U+FFFD first, so nothing after a
// stray byte is lost and everything the tree yields is valid UTF-8.
std::string repaired(std::string_view markup) {
    std::string out;
    out.reserve(markup.size() + 16);
    for (std::size_t pos = 0; pos < markup.size();) {
        const std::size_t before = pos;
        const char32_t c = unicode::next(markup, pos);
        if (c == 0 || (c == REPLACEMENT && pos - before == 1)) {
            unicode::append(out, REPLACEMENT);
        } else if (c < 0x80 && is_dropped_line_boundary(static_cast<unsigned char>(c))) {
            out += '\n';
        } else {
            out.append(markup.substr(before, pos - before));
        }
    }
    return out;
}

// htmlReadMemory takes an int length; a larger page is cut at the last whole character that fits.
std::string_view within_parser_limit(std::string_view markup) {
    constexpr std::size_t LIMIT = INT_MAX;
    if (markup.size() <= LIMIT) {
        return markup;
    }
    std::size_t end = LIMIT;
    while (end > 0 && (static_cast<unsigned char>(markup[end]) & 0xC0) == 0x80) {
        --end;
    }
    return markup.substr(0, end);
}

void append_text_of(const xmlNode* node, std::string& out) {
    if (node->content != nullptr) {
        out += reinterpret_cast<const char*>(node->content);
    }
}

}  // namespace

HtmlDocument HtmlDocument::parse(std::string_view markup) {
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;

    std::string repair;
    if (needs_repair(markup)) {
        repair = repaired(markup);
        markup = repair;
    }
    markup = within_parser_limit(markup);

    HtmlDocument document;
    if (!markup.empty()) {
        document.doc_.reset(
            htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8", PARSE_OPTIONS));
    }
    if (!document.doc_) {
        // Empty markup gives no tree at all; an empty document keeps every query well defined.
        document.doc_.reset(htmlNewDocNoDtD(nullptr, nullptr));
        if (!document.doc_) {
            throw std::bad_alloc();
        }
    }
    return document;
}

xmlNode* HtmlDocument::root() const { return reinterpret_cast<xmlNode*>(doc_.get()); }

xmlNode* HtmlDocument::first_element(std::string_view name) const {
    const xmlNode* top = root();
    for (xmlNode* node = top->children; node != nullptr; node = following(node, top, true)) {
        if (is_element(node) && name_of(node) == name) {
            return node;
        }
    }
    return nullptr;
}

std::vector<xmlNode*> HtmlDocument::elements(const std::vector<std::string_view>& names) const {
    std::vector<xmlNode*> found;
    const xmlNode* top = root();
    for (xmlNode* node = top->children; node != nullptr; node = following(node, top, true)) {
        if (is_element(node) && has_any_name(node, names)) {
            found.push_back(node);
        }
    }
    return found;
}

void HtmlDocument::remove_elements(const std::vector<std::string_view>& names) {
    // Collect first, so unlinking never disturbs the walk; an element inside one that goes is not
    // collected, since freeing its ancestor frees it already.
    std::vector<xmlNode*> doomed;
    const xmlNode* top = root();
    for (xmlNode* node = top->children; node != nullptr;) {
        const bool match = is_element(node) && has_any_name(node, names);
        if (match) {
            doomed.push_back(node);
        }
        node = following(node, top, !match);
    }
    for (xmlNode* node : doomed) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
}

std::string attribute(const xmlNode* element, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        return {};
    }
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (name_of(reinterpret_cast<const xmlNode*>(attr)) != name) {
            continue;
        }
        std::string value;
        for (const xmlNode* piece = attr->children; piece != nullptr; piece = piece->next) {
            append_text_of(piece, value);
        }
        return value;
    }
    return {};
}

bool has_attribute(const xmlNode* element, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        return false;
    }
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (name_of(reinterpret_cast<const xmlNode*>(attr)) == name) {
            return true;
        }
    }
    return false;
}

std::string node_text(const xmlNode* node, std::string_view separator, bool trimmed) {
    std::string text;
    if (node == nullptr) {
        return text;
    }
    bool first = true;
    for (const xmlNode* here = node; here != nullptr; here = following(here, node, true)) {
        if (!is_character_data(here) || here->content == nullptr) {
            continue;
        }
        std::string_view piece = reinterpret_cast<const char*>(here->content);
        if (trimmed) {
            piece = unicode::trim(piece);
            if (piece.empty()) {
                continue;
            }
        }
        if (!first) {
            text += separator;
        }
        text += piece;
        first = false;
    }
    return text;
}

std::optional<std::string> document_title(const HtmlDocument& document) {
    const xmlNode* title = document.first_element("title");
    if (title == nullptr) {
        return std::nullopt;
    }
    return node_text(title, " ", true);
}

}  // namespace vornquist
