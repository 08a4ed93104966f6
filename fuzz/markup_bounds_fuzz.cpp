// The bounds put on markup before it is parsed must not change the tree of a page that keeps to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include "core/unicode.h"
#include "fuzz/fuzz_property.h"
#include "retrieval/html.h"
#include "retrieval/markup_bounds.h"

namespace {

using vornquist::fuzz::require;

using Document = std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>;

Document parsed(std::string_view markup) {
    constexpr int OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                            HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
    return Document(markup.empty() ? nullptr
                                   : htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr,
                                                    "UTF-8", OPTIONS),
                    xmlFreeDoc);
}

std::string serialised(xmlDoc* document) {
    if (document == nullptr) {
        return {};
    }
    xmlChar* text = nullptr;
    int size = 0;
    htmlDocDumpMemory(document, &text, &size);
    std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return out;
}

// The deepest nesting of elements in the tree.
std::size_t depth_of(xmlDoc* document) {
    if (document == nullptr) {
        return 0;
    }
    std::size_t deepest = 0;
    const xmlNode* top = reinterpret_cast<xmlNode*>(document);
    for (const xmlNode* node = top; node != nullptr; node = vornquist::next_in_document_order(node, top)) {
        std::size_t depth = 0;
        for (const xmlNode* up = node; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
            ++depth;
        }
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// More than the parser could read as the attributes of any one tag: a tag's attributes are parted by
// blanks or follow a quoted value, and a value is quoted only when its quote follows "=" (and blanks).
// Quoted text is passed over, so a ">" inside it does not end the tag early; counting too many is safe.
std::size_t most_attributes(std::string_view markup) {
    std::size_t most = 0;
    for (std::size_t open = markup.find('<'); open != std::string_view::npos; open = markup.find('<', open + 1)) {
        std::size_t count = 0;
        bool after_equals = false;
        std::size_t i = open + 1;
        while (i < markup.size() && markup[i] != '>') {
            const char c = markup[i];
            if ((c == '"' || c == '\'') && after_equals) {
                const std::size_t close = markup.find(c, i + 1);
                i = close == std::string_view::npos ? markup.size() : close + 1;
                ++count;
                after_equals = false;
                continue;
            }
            if (is_blank(c)) {
                ++count;
            } else {
                after_equals = c == '=';
            }
            ++i;
        }
        most = std::max(most, count);
    }
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string markup =
        vornquist::unicode::make_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string storage;
    const std::string_view bounded = vornquist::bound_markup(markup, storage);
    require(bounded.size() <= markup.size(), "bounding never adds to the markup");

    const Document original = parsed(markup);
    // A margin of a few elements for those the parser adds (html, body, a paragraph) beyond what the
    // markup opens itself.
    if (depth_of(original.get()) + 4 >= vornquist::MAX_DEPTH ||
        most_attributes(markup) >= vornquist::MAX_ATTRIBUTES) {
        return 0;
    }
    const Document bounded_tree = parsed(bounded);
    require(serialised(original.get()) == serialised(bounded_tree.get()),
            "markup within the bounds parses to the same tree bounded");
    return 0;
}
