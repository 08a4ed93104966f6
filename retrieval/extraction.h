#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/page.h"
#include "retrieval/html.h"

namespace vornquist {

// What a web page yields for its page record.
struct PageContent {
    std::string title;  // the title element's text, or the page address when there is none
    std::string text;   // one text piece per line, lines trimmed, empty lines dropped
    std::vector<ImageCandidate> images;
};

// Parses `markup` and extracts title, image candidates (before anything is removed) and text (after
// script, style, noscript, svg, header, footer, nav and aside are removed).
PageContent extract_page(std::string_view markup, const std::string& page_url);

// Which text a page record gets.
enum class TextScope {
    WHOLE_PAGE,    // every text piece outside the removed elements, one per line (as above)
    MAIN_CONTENT,  // the main content only, in blocks (see main_content_text)
};

// As above, with the text of `scope`; title and image candidates come from the whole page either way.
// One parse serves all three.
PageContent extract_page(std::string_view markup, const std::string& page_url, TextScope scope);

// The image candidates of "img, picture source", deduplicated, with ignore words and non-http(s)
// addresses skipped.
std::vector<ImageCandidate> image_candidates(const HtmlDocument& document, const std::string& page_url);

// The address of the widest candidate of a srcset value (ties: the greatest address), or empty text.
std::string best_srcset(std::string_view srcset);

// The raw links of "a[href], source[src]" in document order: href, or src when href is absent or
// empty; elements with neither are left out.
std::vector<std::string> raw_links(const HtmlDocument& document);

// What the mapper reads of a page: its title as document_title gives it, and its raw links as raw_links
// gives them.
struct PageLinks {
    std::optional<std::string> title;
    std::vector<std::string> links;
};

// Title and raw links in one pass over the parser's events, without building the tree.
PageLinks page_links(std::string_view markup);

}  // namespace vornquist
