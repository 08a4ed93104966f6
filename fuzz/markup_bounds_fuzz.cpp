// The bounds put on markup before it is parsed must not change the tree of a page that keeps to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <libxml/HTMLparser.h>

#include "core/unicode.h"
#include "fuzz/fuzz_property.h"
#include "extraction/html.h"
#include "extraction/markup_bounds.h"
#include "tests/support/html_tree.h"

namespace {

using vornquist::fuzz::require;

using Document = std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>;

Document parsed(std::string_view markup) {
    constexpr int OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                            HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
    return Document(markup.empty() ? nullptr
                                   : htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr,
                                                    "UTF-8", OPTIONS),
                    xmlFreeDoc);
}

// The tree in document order as this program reads it: each element with its attributes, each text
// and comment, and where each element ends. Text is read in trimmed pieces, so white space at either
// end of a text node, and a node of white space alone, do not count. The document type declaration,
// which the parser adds to any markup it reads, is left out, so that markup with nothing in it matches
// an empty tree.
std::string serialised(xmlDoc* document) {
    std::string out;
    if (document == nullptr) {
        return out;
    }
    const xmlNode* top = reinterpret_cast<xmlNode*>(document);
    const auto on_leave = [&out](const xmlNode*) { out += ")"; };
    for (const xmlNode* node = top; node != nullptr;
         node = vornquist::testing::next_in_document_order(node, top, true, on_leave)) {
        if (node->type == XML_ELEMENT_NODE) {
            out += "(";
            out += reinterpret_cast<const char*>(node->name);
            for (const xmlAttr* attribute = node->properties; attribute != nullptr;
                 attribute = attribute->next) {
                out += " " + std::string(reinterpret_cast<const char*>(attribute->name)) + "=" +
                       vornquist::testing::attribute(node, reinterpret_cast<const char*>(attribute->name));
            }
            out += "|";
        } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE ||
                    node->type == XML_COMMENT_NODE) &&
                   node->content != nullptr) {
            const std::string_view content = reinterpret_cast<const char*>(node->content);
            if (node->type == XML_COMMENT_NODE) {
                out += "<!--" + std::string(content) + "-->";
            } else if (const std::string_view piece = vornquist::unicode::trim(content); !piece.empty()) {
                out += "\"" + std::string(piece) + "\"";
            }
        }
    }
    return out;
}

// The deepest nesting of elements in the tree.
std::size_t depth_of(xmlDoc* document) {
    if (document == nullptr) {
        return 0;
    }
    std::size_t deepest = 0;
    const xmlNode* top = reinterpret_cast<xmlNode*>(document);
    for (const xmlNode* node = top; node != nullptr;
         node = vornquist::testing::next_in_document_order(node, top)) {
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
    for (std::size_t open = markup.find('<'); open != std::string_view::npos;
         open = markup.find('<', open + 1)) {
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

// The markup as the page parser repairs it before the bounds: valid UTF-8, a NUL as U+FFFD, and the
// line boundaries that libxml2 would drop as line feeds.
std::string repaired(std::string_view bytes) {
    std::string markup;
    for (const char c : vornquist::unicode::make_valid_utf8(bytes)) {
        if (c == '\0') {
            markup += "\uFFFD";
        } else if (c == '\v' || c == '\f' || c == '\x1C' || c == '\x1D' || c == '\x1E') {
            markup += '\n';
        } else {
            markup += c;
        }
    }
    return markup;
}

// The markup as the content of an explicit body, with tags of html, head and body and declarations
// other than comments renamed: how the parser places text and elements outside the body, html, head
// and body tags out of place and declarations inside the body is followed only in part by the bounds,
// so the trees are compared for body content.
std::string as_body_content(std::string markup) {
    for (std::size_t at = markup.find('<'); at != std::string::npos; at = markup.find('<', at + 1)) {
        const std::size_t name = at + 1 + (at + 1 < markup.size() && markup[at + 1] == '/' ? 1 : 0);
        std::string lowered = markup.substr(name, 4);
        for (char& c : lowered) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (lowered == "html" || lowered == "head" || lowered == "body") {
            markup[name] = 'x';
        }
        // A document type declaration belongs before the body, where it is followed either.
        if (markup.compare(at + 1, 1, "!") == 0 && markup.compare(at + 2, 2, "--") != 0) {
            markup[at + 1] = 'x';
        }
    }
    return "<body>" + markup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string whole = repaired(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string storage;
    // Any markup at all is bounded without failing.
    (void)vornquist::bound_markup(whole, storage);

    const std::string markup = as_body_content(whole);
    const std::string_view bounded = vornquist::bound_markup(markup, storage);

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
