#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/HTMLparser.h>

#include "core/page.h"

// libxml2's tree of a page and the page readers written over it: the reference against which the
// program's one-pass readers (parse_events and what reads its events) are checked in tests, fuzz
// targets and benchmarks. The tree is parsed from the same prepared markup with the same options.
namespace vornquist::testing {

// A parsed HTML document. Parsing never fails: malformed markup gives whatever tree libxml2's
// lenient parser recovers. Every walk over the tree is iterative, so deep nesting cannot overflow the
// stack. The markup must be UTF-8.
class HtmlDocument {
public:
    static HtmlDocument parse(std::string_view markup);

    // The document node itself: the parent of everything in the tree, top-level comments included.
    xmlNode* root() const;

    // The first element of that (lower-case) name in document order, or none.
    xmlNode* first_element(std::string_view name) const;

    // All elements having one of the names, in document order.
    std::vector<xmlNode*> elements(const std::vector<std::string_view>& names) const;

    // Removes every element having one of the names, with everything inside it.
    void remove_elements(const std::vector<std::string_view>& names);

private:
    struct Free {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    std::unique_ptr<xmlDoc, Free> doc_;
};

// The tag name of an element, in lower case.
inline std::string_view element_name(const xmlNode* element) {
    return reinterpret_cast<const char*>(element->name);
}

// One step of a walk in document order that stays below `top`. It needs no recursion and no stack: the
// parent links lead back up, so depth costs nothing. With `descend` false the children of `node` are
// passed over. `on_leave` receives every element whose subtree the step has finished.
template <typename OnLeave>
xmlNode* next_in_document_order(const xmlNode* node, const xmlNode* top, bool descend, OnLeave&& on_leave) {
    const bool can_descend = node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE ||
                             node->type == XML_HTML_DOCUMENT_NODE;
    if (descend && can_descend && node->children != nullptr) {
        return node->children;
    }
    while (node != top) {
        if (node->type == XML_ELEMENT_NODE) {
            on_leave(node);
        }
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

inline xmlNode* next_in_document_order(const xmlNode* node, const xmlNode* top, bool descend = true) {
    return next_in_document_order(node, top, descend, [](const xmlNode*) {});
}

// The value of an attribute, or empty text when it is absent.
std::string attribute(const xmlNode* element, std::string_view name);

// Whether the element carries the attribute at all.
bool has_attribute(const xmlNode* element, std::string_view name);

// The text pieces (character data only) under `node`, in document order. With `trimmed`, each piece is
// trimmed of white space and empty pieces are dropped. Pieces are joined with `separator`.
std::string node_text(const xmlNode* node, std::string_view separator, bool trimmed);

// The text of the first title element, its pieces trimmed, empty ones dropped and the rest joined with
// single blanks; none when the document has no title element.
std::optional<std::string> document_title(const HtmlDocument& document);

// The image candidates of "img, picture source" read from the tree, by the rules of extract_page.
std::vector<ImageCandidate> image_candidates(const HtmlDocument& document, const std::string& page_url);

// The raw links of "a[href], source[src]" in document order: href, or src when href is absent or
// empty; elements with neither are left out.
std::vector<std::string> raw_links(const HtmlDocument& document);

}  // namespace vornquist::testing
