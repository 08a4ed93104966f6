/*
 * Parses a page into a libxml2 tree and answers queries over it, from elements by name to text,
 * title, image candidates and raw links. HtmlDocument::parse prepares the markup and gives the
 * finished tree to a unique_ptr, so node pointers from the queries are valid only while that
 * HtmlDocument lives and until remove_elements frees them. The tree walks step with
 * next_in_document_order, and names are compared exactly, so callers pass them in lower case.
 */
#include "tests/support/html_tree.h"

#include <new>

#include <libxml/HTMLtree.h>
#include <libxml/parser.h>

#include "core/unicode.h"
#include "extraction/extraction.h"
#include "extraction/html.h"

namespace vornquist::testing {

namespace {

bool is_element(const xmlNode* node) {
    return node->type == XML_ELEMENT_NODE;
}

bool is_character_data(const xmlNode* node) {
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

bool has_any_name(const xmlNode* node, const std::vector<std::string_view>& names) {
    const std::string_view name = element_name(node);
    for (const std::string_view wanted : names) {
        if (name == wanted) {
            return true;
        }
    }
    return false;
}

void append_text_of(const xmlNode* node, std::string& out) {
    if (node->content != nullptr) {
        out += reinterpret_cast<const char*>(node->content);
    }
}

}  // namespace

HtmlDocument HtmlDocument::parse(std::string_view markup) {
    // A function-local static runs xmlInitParser once, and threads that arrive during that first
    // call wait for it to finish.
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;

    // Declared out here because the view that comes back may refer to it, and it must then live
    // until htmlReadMemory is done.
    std::string repair;
    markup = prepared_markup(markup, repair);

    HtmlDocument document;
    if (!markup.empty()) {
        // Naming UTF-8 here makes libxml2 ignore a different charset that the page's own meta
        // element declares.
        document.doc_.reset(htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8",
                                           HTML_PARSE_OPTIONS));
    }
    if (!document.doc_) {
        // Empty markup gives no tree at all; an empty document keeps every query well defined.
        document.doc_.reset(htmlNewDocNoDtD(nullptr, nullptr));
        // Null here means that the allocation failed. After this check root() of a parsed document
        // is never null, which the walks need, since they read top->children at once.
        if (!document.doc_) {
            throw std::bad_alloc();
        }
    }
    return document;
}

xmlNode* HtmlDocument::root() const {
    // xmlDoc and xmlNode begin with the same fields, among them type, children, parent and next,
    // and a walk touches nothing beyond those on the document node.
    return reinterpret_cast<xmlNode*>(doc_.get());
}

xmlNode* HtmlDocument::first_element(std::string_view name) const {
    const xmlNode* top = root();
    for (xmlNode* node = top->children; node != nullptr; node = next_in_document_order(node, top, true)) {
        // The type is tested first because libxml2 also names other nodes: a text node is called
        // "text" and would match an element name of that spelling.
        if (is_element(node) && element_name(node) == name) {
            return node;
        }
    }
    return nullptr;
}

std::vector<xmlNode*> HtmlDocument::elements(const std::vector<std::string_view>& names) const {
    std::vector<xmlNode*> found;
    const xmlNode* top = root();
    for (xmlNode* node = top->children; node != nullptr; node = next_in_document_order(node, top, true)) {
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
        // With "div" doomed, a div inside a div is passed over here; collecting both would free
        // the inner one twice.
        node = next_in_document_order(node, top, !match);
    }
    for (xmlNode* node : doomed) {
        // xmlFreeNode leaves the links of parent and siblings as they are, so the node has to be
        // unlinked first or they would point at freed memory.
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
}

std::string attribute(const xmlNode* element, std::string_view name) {
    // Only element nodes have `properties`; other node types may hold something else at that
    // place, so the type check must come before the loop.
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        return {};
    }
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (element_name(reinterpret_cast<const xmlNode*>(attr)) != name) {
            continue;
        }
        std::string value;
        // libxml2 keeps the value as child nodes of the attribute. An attribute without a value
        // has no children and gives empty text, just as an absent one does; has_attribute tells
        // the two apart.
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
        if (element_name(reinterpret_cast<const xmlNode*>(attr)) == name) {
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
    // Unlike the element queries, this walk begins at `node` itself, so a text node passed in
    // gives its own text. For "<p> a <b>b</b> </p>" and the separator "|", the result is "a|b"
    // trimmed and " a |b| " untrimmed.
    for (const xmlNode* here = node; here != nullptr; here = next_in_document_order(here, node, true)) {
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
        // A flag rather than text.empty(), since an untrimmed first piece may be empty and still
        // needs a separator after it.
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
    // A title element without text gives an empty string, not nullopt.
    return node_text(title, " ", true);
}

std::vector<ImageCandidate> image_candidates(const HtmlDocument& document, const std::string& page_url) {
    ImageCandidateList list(page_url);
    xmlNode* top = document.root();
    // How many picture elements enclose the current node; a source element counts only inside one.
    std::size_t open_pictures = 0;
    // The walk calls this once a picture's subtree is finished, always after the loop body has
    // counted that picture, so the counter cannot drop below zero. An empty picture is counted and
    // then left on the very next step.
    const auto left = [&](const xmlNode* element) {
        if (element_name(element) == "picture") {
            --open_pictures;
        }
    };
    for (xmlNode* node = top->children; node != nullptr;
         node = next_in_document_order(node, top, true, left)) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string_view name = element_name(node);
        if (name == "img" || (name == "source" && open_pictures > 0)) {
            list.offer_element(
                [&](std::string_view attribute_name) { return attribute(node, attribute_name); });
        }
        if (name == "picture") {
            ++open_pictures;
        }
    }
    return list.take();
}

std::vector<std::string> raw_links(const HtmlDocument& document) {
    std::vector<std::string> links;
    xmlNode* top = document.root();
    for (xmlNode* node = top->children; node != nullptr; node = next_in_document_order(node, top)) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string_view name = element_name(node);
        // The element qualifies by its own attribute, but the value is read href first: a source
        // with src "a" and href "b" gives "b", while an anchor with only src is no link.
        const bool link =
            (name == "a" && has_attribute(node, "href")) || (name == "source" && has_attribute(node, "src"));
        if (!link) {
            continue;
        }
        std::string raw = attribute(node, "href");
        if (raw.empty()) {
            raw = attribute(node, "src");
        }
        if (!raw.empty()) {
            links.push_back(std::move(raw));
        }
    }
    return links;
}

}  // namespace vornquist::testing
