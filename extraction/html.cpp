#include "extraction/html.h"

#include <array>
#include <climits>
#include <exception>
#include <new>

#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "core/unicode.h"
#include "extraction/markup_bounds.h"

namespace vornquist {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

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
            table[byte] =
                byte == 0 || byte >= 0x80 || is_dropped_line_boundary(static_cast<unsigned char>(byte));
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

// Both kinds of parse read the markup as UTF-8 whatever it declares, as htmlReadMemory does when given
// an encoding.
void force_utf8(htmlParserCtxt* context) {
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler("UTF-8");
    if (handler == nullptr || context->input == nullptr) {
        return;
    }
    xmlSwitchToEncoding(context, handler);
    if (context->input->encoding != nullptr) {
        xmlFree(const_cast<xmlChar*>(context->input->encoding));
    }
    context->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
}

struct ContextFree {
    void operator()(htmlParserCtxt* context) const { htmlFreeParserCtxt(context); }
};

// The name that the tree builder gives an element: it drops a prefix ("svg:a" is an a element), unless
// nothing follows the colon.
std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ? name
                                                                                     : name.substr(colon + 1);
}

// Turns the parser's callbacks into HtmlEvents the way libxml2's own tree builder turns them into
// nodes: consecutive character data of one kind is one text node, so it is gathered into one piece
// and handed on when anything else happens; character data outside every element is dropped, as the
// tree builder drops it when no element is open.
class EventRelay {
public:
    explicit EventRelay(HtmlEvents& events) : events_(events) {}

    static EventRelay& of(void* context) {
        return *static_cast<EventRelay*>(static_cast<htmlParserCtxt*>(context)->_private);
    }

    static void on_start(void* context, const xmlChar* name, const xmlChar** attributes) {
        EventRelay& relay = of(context);
        relay.guarded(context, [&] {
            relay.flush();
            ++relay.depth_;
            relay.events_.start_element(local_name(reinterpret_cast<const char*>(name)),
                                        HtmlAttributes(attributes));
        });
    }

    static void on_end(void* context, const xmlChar*) {
        EventRelay& relay = of(context);
        relay.guarded(context, [&] {
            relay.flush();
            if (relay.depth_ > 0) {
                --relay.depth_;
            }
            relay.events_.end_element();
        });
    }

    static void on_characters(void* context, const xmlChar* characters, int length) {
        of(context).gather(context, characters, length, false);
    }

    static void on_cdata(void* context, const xmlChar* characters, int length) {
        of(context).gather(context, characters, length, true);
    }

    static void on_comment(void* context, const xmlChar*) { on_other_node(context); }

    static void on_processing_instruction(void* context, const xmlChar*, const xmlChar*) {
        on_other_node(context);
    }

    // After the parse: hands on what is still gathered, or rethrows what a handler threw.
    void finish() {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        flush();
    }

private:
    static void on_other_node(void* context) {
        EventRelay& relay = of(context);
        relay.guarded(context, [&] { relay.flush(); });
    }

    void gather(void* context, const xmlChar* characters, int length, bool cdata) {
        guarded(context, [&] {
            if (gathering_ && gathered_cdata_ != cdata) {
                flush();
            }
            gathered_.append(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length));
            gathered_cdata_ = cdata;
            gathering_ = true;
        });
    }

    void flush() {
        if (!gathering_) {
            return;
        }
        gathering_ = false;
        if (depth_ > 0) {
            events_.text(gathered_);
        }
        gathered_.clear();
    }

    // An exception must not unwind through libxml2's C frames: it is kept, the parser is stopped, and
    // finish() throws it again.
    template <typename Step>
    void guarded(void* context, Step&& step) {
        if (failure_) {
            return;
        }
        try {
            step();
        } catch (...) {
            failure_ = std::current_exception();
            xmlStopParser(static_cast<htmlParserCtxt*>(context));
        }
    }

    HtmlEvents& events_;
    std::size_t depth_ = 0;
    std::string gathered_;
    bool gathered_cdata_ = false;
    bool gathering_ = false;
    std::exception_ptr failure_;
};

}  // namespace

void parse_events(std::string_view markup, HtmlEvents& events) {
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;

    std::string repair;
    markup = prepared_markup(markup, repair);
    if (markup.empty()) {
        return;  // as HtmlDocument::parse, an empty document
    }
    std::unique_ptr<htmlParserCtxt, ContextFree> context(
        htmlCreateMemoryParserCtxt(markup.data(), static_cast<int>(markup.size())));
    if (!context || context->sax == nullptr) {
        throw std::bad_alloc();
    }
    EventRelay relay(events);
    // Only the callbacks by which the tree builder adds to the open element are taken (a document type
    // declaration, wherever it stands, goes to the document node and joins no text); libxml2 parses the
    // same way whichever callbacks are set.
    xmlSAXHandler handler{};
    handler.startElement = &EventRelay::on_start;
    handler.endElement = &EventRelay::on_end;
    handler.characters = &EventRelay::on_characters;
    handler.cdataBlock = &EventRelay::on_cdata;
    handler.comment = &EventRelay::on_comment;
    handler.processingInstruction = &EventRelay::on_processing_instruction;
    *context->sax = handler;
    context->_private = &relay;
    htmlCtxtUseOptions(context.get(), HTML_PARSE_OPTIONS);
    force_utf8(context.get());
    htmlParseDocument(context.get());
    context.reset();
    relay.finish();
}

void TitleReader::start_element(std::string_view name) {
    if (name == "title" && !seen_) {
        seen_ = true;
        open_ = true;
        title_depth_ = depth_;
    }
    ++depth_;
}

void TitleReader::end_element() {
    if (depth_ == 0) {
        return;
    }
    --depth_;
    if (open_ && depth_ == title_depth_) {
        open_ = false;
    }
}

void TitleReader::text(std::string_view piece) {
    if (!open_) {
        return;
    }
    const std::string_view trimmed = unicode::trim(piece);
    if (trimmed.empty()) {
        return;
    }
    if (!title_.empty()) {
        title_ += ' ';
    }
    title_ += trimmed;
}

std::optional<std::string> TitleReader::title() const {
    if (!seen_) {
        return std::nullopt;
    }
    return title_;
}

std::string_view HtmlAttributes::value(std::string_view name) const {
    if (pairs_ == nullptr) {
        return {};
    }
    for (const xmlChar** pair = pairs_; pair[0] != nullptr; pair += 2) {
        const std::string_view pair_name = reinterpret_cast<const char*>(pair[0]);
        if (pair_name != name) {
            continue;
        }
        if (pair[1] != nullptr) {
            return reinterpret_cast<const char*>(pair[1]);
        }
        // The tree builder gives a bare boolean attribute ("checked") its own name as value.
        return htmlIsBooleanAttr(pair[0]) ? pair_name : std::string_view{};
    }
    return {};
}

bool HtmlAttributes::has(std::string_view name) const {
    if (pairs_ == nullptr) {
        return false;
    }
    for (const xmlChar** pair = pairs_; pair[0] != nullptr; pair += 2) {
        if (reinterpret_cast<const char*>(pair[0]) == name) {
            return true;
        }
    }
    return false;
}

std::string_view prepared_markup(std::string_view markup, std::string& storage) {
    if (needs_repair(markup)) {
        storage = repaired(markup);
        markup = storage;
    }
    return bound_markup(within_parser_limit(markup), storage);
}

}  // namespace vornquist
