#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/page.h"

namespace vornquist {

// What a web page yields for its page record.
struct PageContent {
    std::string title;  // the title element's text, or the page address when there is none
    // The whole page: one text piece per line, lines trimmed, empty lines dropped. The main content: its
    // blocks as Markdown, separated by one blank line (see main_content_text).
    std::string text;
    std::vector<ImageCandidate> images;
};

// Parses `markup` and extracts title, image candidates (before anything is removed) and text (after
// script, style, noscript, svg, header, footer, nav and aside are removed).
PageContent extract_page(std::string_view markup, const std::string& page_url);

// Which text a page record gets.
enum class TextScope {
    WHOLE_PAGE,    // every text piece outside the removed elements, one per line (as above)
    MAIN_CONTENT,  // the main content only, as Markdown (see main_content_text)
};

// As above, with the text of `scope`; title and image candidates come from the whole page either way.
// One parse serves all three.
PageContent extract_page(std::string_view markup, const std::string& page_url, TextScope scope);

// The address of the widest candidate of a srcset value (ties: the greatest address), or empty text.
std::string best_srcset(std::string_view srcset);

// The attributes whose values are offered as image addresses, in this order, before the srcsets.
inline constexpr std::array<std::string_view, 5> IMAGE_SOURCE_ATTRIBUTES = {
    "src", "data-src", "data-lazy-src", "data-original", "data-image"};

// Gathers the image candidates of a page in document order. Each img element, and each source element
// inside a picture, offers its address attributes and the widest candidates of its srcsets; empty,
// data:, javascript: and fragment values, addresses that are not http(s) with a host, repeats and
// addresses or alt texts holding an ignore word are left out.
class ImageCandidateList {
public:
    explicit ImageCandidateList(const std::string& page_url);

    // `value_of(name)` gives the element's value of that attribute, or empty text when it is absent.
    template <typename ValueOf>
    void offer_element(ValueOf&& value_of) {
        const std::string alt(value_of("alt"));
        for (const std::string_view name : IMAGE_SOURCE_ATTRIBUTES) {
            add(value_of(name), alt);
        }
        add(best_srcset(value_of("srcset")), alt);
        add(best_srcset(value_of("data-srcset")), alt);
    }

    std::vector<ImageCandidate> take();

private:
    void add(std::string_view value, std::string_view alt);

    const std::string& page_url_;
    std::unordered_set<std::string> accepted_;
    std::vector<ImageCandidate> candidates_;
};

// What the mapper reads of a page: the first title element's text (its pieces trimmed, empty ones
// dropped, the rest joined with single blanks), and the raw links of "a[href], source[src]" in document
// order (href, or src when href is absent or empty; elements with neither are left out).
struct PageLinks {
    std::optional<std::string> title;
    std::vector<std::string> links;
};

// Title and raw links in one pass over the parser's events, without building the tree.
PageLinks page_links(std::string_view markup);

}  // namespace vornquist
