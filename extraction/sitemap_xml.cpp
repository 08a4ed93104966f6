#include "extraction/sitemap_xml.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace vornquist {

namespace {

struct ContextDeleter {
    void operator()(xmlParserCtxt* context) const {
        // A document type declaration makes the parser keep its entity declarations in a document of
        // its own, even without a tree; they are never looked up, since no handler asks for them.
        if (context->myDoc != nullptr) {
            xmlFreeDoc(context->myDoc);
        }
        xmlFreeParserCtxt(context);
    }
};

bool named(const xmlChar* name, const char* wanted) {
    return std::strcmp(reinterpret_cast<const char*>(name), wanted) == 0;
}

std::string_view xml_trimmed(std::string_view text) {
    constexpr std::string_view XML_BLANKS = " \t\r\n";
    const std::size_t first = text.find_first_not_of(XML_BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(XML_BLANKS) + 1 - first);
}

}  // namespace

struct SitemapReader::State {
    Receiver receive;
    std::unique_ptr<xmlParserCtxt, ContextDeleter> context;
    SitemapKind kind = SitemapKind::unknown;
    std::size_t depth = 0;  // elements open now
    bool in_entry = false;  // inside a <url> of a urlset or a <sitemap> of an index
    bool in_address = false;
    std::string address;
    std::size_t entries = 0;
    bool stopped = false;
    bool wanted_no_more = false;
    std::string problem;

    void stop() {
        stopped = true;
        xmlStopParser(context.get());
    }

    void start_element(const xmlChar* name) {
        ++depth;
        if (depth == 1) {
            if (named(name, "urlset")) {
                kind = SitemapKind::pages;
            } else if (named(name, "sitemapindex")) {
                kind = SitemapKind::index;
            } else {
                problem = "is not a sitemap (its root element is <" +
                          std::string(reinterpret_cast<const char*>(name)) + ">)";
                stop();
            }
        } else if (depth == 2) {
            in_entry = named(name, kind == SitemapKind::pages ? "url" : "sitemap");
        } else if (depth == 3 && in_entry && named(name, "loc")) {
            in_address = true;
            address.clear();
        }
    }

    void end_element() {
        if (depth == 3 && in_address) {
            in_address = false;
            const std::string_view written = xml_trimmed(address);
            if (!written.empty() && written.size() <= MAX_SITEMAP_ADDRESS_BYTES) {
                ++entries;
                if (!receive(kind, std::string(written))) {
                    wanted_no_more = true;
                    stop();
                }
            }
        } else if (depth == 2) {
            in_entry = false;
        }
        --depth;
    }

    void text(const xmlChar* characters, int length) {
        // Past the longest address the rest is not kept: the entry is dropped at its end anyway.
        if (in_address && address.size() <= MAX_SITEMAP_ADDRESS_BYTES) {
            address.append(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length));
        }
    }

    // After the parser gave up: why, unless the receiver asked it to stop.
    void note_failure() {
        stopped = true;
        if (wanted_no_more || !problem.empty()) {
            return;
        }
        const xmlError* error = xmlCtxtGetLastError(context.get());
        std::string message =
            error != nullptr && error->message != nullptr ? error->message : "unknown error";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        const int line = error != nullptr ? error->line : 0;
        problem = "is not well-formed XML (line " + std::to_string(line) + ": " + message + ")";
    }
};

namespace {

SitemapReader::State& state_of(void* context) {
    return *static_cast<SitemapReader::State*>(context);
}

void on_start(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
              int, const xmlChar**) {
    state_of(context).start_element(name);
}

void on_end(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    state_of(context).end_element();
}

void on_text(void* context, const xmlChar* characters, int length) {
    state_of(context).text(characters, length);
}

// The parser's messages are read from the context when it gives up; nothing goes to standard error.
void on_error(void*, xmlErrorPtr) {}

// Only elements and text: no tree, no entity declarations kept (so none is ever expanded), no DTD read.
xmlSAXHandler sitemap_events() {
    xmlSAXHandler events;
    std::memset(&events, 0, sizeof events);
    events.initialized = XML_SAX2_MAGIC;
    events.startElementNs = on_start;
    events.endElementNs = on_end;
    events.characters = on_text;
    events.cdataBlock = on_text;
    events.serror = on_error;
    return events;
}

}  // namespace

SitemapReader::SitemapReader(Receiver receive) : state_(std::make_unique<State>()) {
    state_->receive = std::move(receive);
    xmlSAXHandler events = sitemap_events();
    state_->context.reset(xmlCreatePushParserCtxt(&events, state_.get(), nullptr, 0, nullptr));
    if (!state_->context) {
        throw std::bad_alloc();
    }
    xmlCtxtUseOptions(state_->context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

SitemapReader::~SitemapReader() = default;

bool SitemapReader::feed(std::string_view piece) {
    // The parser takes an int's worth at a time.
    constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 20;
    while (!state_->stopped && !piece.empty()) {
        const std::size_t size = std::min(piece.size(), MOST_AT_ONCE);
        if (xmlParseChunk(state_->context.get(), piece.data(), static_cast<int>(size), 0) != 0 ||
            state_->stopped) {
            state_->note_failure();
        }
        piece.remove_prefix(size);
    }
    return !state_->stopped;
}

void SitemapReader::finish() {
    if (!state_->stopped && xmlParseChunk(state_->context.get(), nullptr, 0, 1) != 0) {
        state_->note_failure();
    }
    state_->stopped = true;
}

SitemapKind SitemapReader::kind() const {
    return state_->kind;
}

std::size_t SitemapReader::entries() const {
    return state_->entries;
}

const std::string& SitemapReader::problem() const {
    return state_->problem;
}

}  // namespace vornquist
