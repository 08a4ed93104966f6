#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/HTMLparser.h>

namespace vornquist {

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
// libxml2's tree of the page would hold, in document order. `text` gets the content of one text (or CDATA)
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

// The markup as libxml2 gets it: repaired when it must be, cut to the parser's limit, and bounded so
// that the parse stays linear. `storage` holds the changed copy when one is made. Any parse of a page
// starts from this text, with HTML_PARSE_OPTIONS.
std::string_view prepared_markup(std::string_view markup, std::string& storage);

// Lenient, quiet and offline. The huge-document option lifts libxml2's nesting limit of 256 levels,
// beyond which it would silently drop the whole rest of the page. The markup is UTF-8 already, so a
// meta charset inside the document must not make libxml2 decode it a second time.
inline constexpr int HTML_PARSE_OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                          HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

}  // namespace vornquist
