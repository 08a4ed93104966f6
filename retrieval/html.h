#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/HTMLparser.h>

namespace vornquist {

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

// The attributes of an element as the parser reports it during one event; valid only for that call.
class HtmlAttributes {
public:
    explicit HtmlAttributes(const xmlChar** pairs) : pairs_(pairs) {}

    // The value, exactly as `attribute` gives it on the tree: empty text when absent.
    std::string_view value(std::string_view name) const;

    bool has(std::string_view name) const;

private:
    const xmlChar** pairs_;  // name, value, name, value, ..., null; a value may be null
};

// Receives one parse of a page without a tree being built: the elements and text pieces that
// HtmlDocument::parse would hold, in document order. `text` gets the content of one text (or CDATA)
// node of that tree, whole; pieces the tree would drop never arrive.
class HtmlEvents {
public:
    virtual ~HtmlEvents() = default;
    virtual void start_element(std::string_view name, const HtmlAttributes& attributes) = 0;
    virtual void end_element() = 0;
    virtual void text(std::string_view piece) = 0;
};

// Follows a stream of HtmlEvents for the first title element and gathers its text as document_title
// reads it from the tree. A reader passes each of its events on, then asks for `title` at the end.
class TitleReader {
public:
    void start_element(std::string_view name);
    void end_element();
    void text(std::string_view piece);

    // The title's text, its pieces trimmed and joined with single blanks; none without a title element.
    std::optional<std::string> title() const;

private:
    std::size_t depth_ = 0;  // elements open now
    bool seen_ = false;
    bool open_ = false;
    std::size_t title_depth_ = 0;  // elements open outside the title
    std::string title_;
};

// Parses `markup` as HtmlDocument::parse does and reports it to `events`. For reading a page once this
// is several times faster than building the tree. Whatever `events` throws is passed on after the
// parser has stopped.
void parse_events(std::string_view markup, HtmlEvents& events);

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

}  // namespace vornquist
