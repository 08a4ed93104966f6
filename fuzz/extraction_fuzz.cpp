// A response body from a site, as the scrape stage reads it: decoded to UTF-8, then bounded, parsed and
// extracted into title, text and image candidates, and read once more by the mapper's one-pass reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/unicode.h"
#include "core/url.h"
#include "fuzz/fuzz_property.h"
#include "extraction/extraction.h"
#include "fetch/text_decoding.h"
#include "tests/support/html_tree.h"

namespace {

using vornquist::fuzz::require;
namespace unicode = vornquist::unicode;

constexpr const char* PAGE_URL = "https://example.com/section/page.html";

// What every extracted text keeps to: valid UTF-8, one piece a line, no line empty and none with white
// space at either end.
void check_text(const std::string& text) {
    require(unicode::is_valid_utf8(text), "the extracted text is valid UTF-8");
    for (const std::string_view line : unicode::split_lines(text)) {
        require(!line.empty(), "no line of the extracted text is empty");
        require(unicode::trim(line).size() == line.size(), "no line has white space at either end");
    }
}

void check_content(const vornquist::PageContent& content) {
    check_text(content.text);
    require(unicode::is_valid_utf8(content.title), "the title is valid UTF-8");
    for (const vornquist::ImageCandidate& image : content.images) {
        const vornquist::UrlParts parts = vornquist::split_url(image.url);
        const std::string scheme = unicode::lower(parts.scheme.value_or(""));
        require((scheme == "http" || scheme == "https") && parts.authority && !parts.authority->empty(),
                "an image candidate's address is http(s), with a host");
        require(unicode::is_valid_utf8(image.url) && unicode::is_valid_utf8(image.alt),
                "an image candidate is valid UTF-8");
    }
}

// The main text is Markdown blocks with one blank line between them; no line ends with white space, and
// only the lines of list items and code start with it. Its title and image candidates are the whole
// page's.
void check_main_content(const vornquist::PageContent& main, const vornquist::PageContent& whole) {
    require(unicode::is_valid_utf8(main.text), "the main text is valid UTF-8");
    bool previous_blank = true;  // the text starts with no blank line
    for (const std::string_view line : unicode::split_lines(main.text)) {
        const std::string_view trimmed = unicode::trim(line);
        require(line.empty() ||
                    (!trimmed.empty() && trimmed.data() + trimmed.size() == line.data() + line.size()),
                "no line of the main text ends with white space");
        require(!(line.empty() && previous_blank), "blocks are set apart by one blank line");
        previous_blank = line.empty();
    }
    require(main.text.empty() || !previous_blank, "the main text ends with a block");
    require(main.title == whole.title, "the main-content title is the whole page's");
    require(main.images == whole.images, "the image candidates are the whole page's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // The first line may name a content type, as a server's header would; most inputs have none.
    const std::string_view content_type =
        body.starts_with("Content-Type: ") ? body.substr(14, body.substr(14).find('\n')) : std::string_view();
    const std::string markup = vornquist::decode_body(body, content_type);
    require(unicode::is_valid_utf8(markup), "a decoded body is valid UTF-8");

    const vornquist::PageContent whole = vornquist::extract_page(markup, PAGE_URL);
    check_content(whole);
    check_main_content(vornquist::extract_page(markup, PAGE_URL, vornquist::TextScope::MAIN_CONTENT), whole);

    // The mapper's reader skips the tree, and must still read what the tree holds.
    const vornquist::PageLinks links = vornquist::page_links(markup);
    const vornquist::testing::HtmlDocument document = vornquist::testing::HtmlDocument::parse(markup);
    require(links.title == vornquist::testing::document_title(document), "the one-pass title is the tree's");
    require(links.links == vornquist::testing::raw_links(document), "the one-pass links are the tree's");
    return 0;
}
