#include "extraction/extraction.h"

#include <array>
#include <stdexcept>
#include <unordered_set>

#include "core/unicode.h"
#include "core/url.h"
#include "extraction/content_tree.h"
#include "extraction/main_content.h"
#include "extraction/trimmed_text.h"

namespace vornquist {

namespace {

// Page furniture: these go, with everything inside them, before the text is read.
constexpr std::array<std::string_view, 8> REMOVED_ELEMENTS = {"script", "style",  "noscript", "svg",
                                                              "header", "footer", "nav",      "aside"};

// An image whose address or alt text holds one of these (even inside a longer word) is decoration.
constexpr std::array<std::string_view, 7> IGNORE_WORDS = {"logo",   "icon",   "banner", "social",
                                                          "avatar", "sprite", "favicon"};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The width of a srcset piece as decimal digits without leading zeros, so that widths of any size
// compare correctly: a longer digit string is the greater number, equal lengths compare as text.
std::string_view width_digits(const std::vector<std::string_view>& parts) {
    if (parts.size() < 2) {
        return {};
    }
    const std::string_view last = parts.back();
    if (last.size() < 2 || last.back() != 'w') {
        return {};
    }
    const std::string_view digits = last.substr(0, last.size() - 1);
    for (const char ch : digits) {
        if (ch < '0' || ch > '9') {
            return {};
        }
    }
    const std::size_t first_significant = digits.find_first_not_of('0');
    return first_significant == std::string_view::npos ? std::string_view{}
                                                       : digits.substr(first_significant);
}

int compare_widths(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

// Splits at runs of white space; no empty parts.
std::vector<std::string_view> white_space_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    std::size_t part_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const bool blank = unicode::is_white_space(unicode::next(text, pos));
        if (blank && part_start != std::string_view::npos) {
            parts.push_back(text.substr(part_start, here - part_start));
            part_start = std::string_view::npos;
        } else if (!blank && part_start == std::string_view::npos) {
            part_start = here;
        }
    }
    if (part_start != std::string_view::npos) {
        parts.push_back(text.substr(part_start));
    }
    return parts;
}

bool is_removed(std::string_view name) {
    for (const std::string_view removed : REMOVED_ELEMENTS) {
        if (name == removed) {
            return true;
        }
    }
    return false;
}

// Reads a page in one pass over the parser's events, with the result that the tree would give: the
// title from the first title element, image candidates from every element, and text only from pieces
// outside the removed elements (which is what removing them from the tree leaves).
class PageReader final : public HtmlEvents {
public:
    // Without `with_text`, only the title and the image candidates are read.
    explicit PageReader(const std::string& page_url, bool with_text = true)
        : images_(page_url), with_text_(with_text) {}

    void start_element(std::string_view name, const HtmlAttributes& attributes) override {
        if (name == "img" || (name == "source" && open_pictures_ > 0)) {
            images_.offer_element(
                [&](std::string_view attribute_name) { return attributes.value(attribute_name); });
        }
        title_.start_element(name);
        unsigned char kind = 0;
        if (is_removed(name)) {
            kind |= REMOVED;
            ++open_removed_;
        }
        if (name == "picture") {
            kind |= PICTURE;
            ++open_pictures_;
        }
        open_.push_back(kind);
    }

    void end_element() override {
        if (open_.empty()) {
            return;
        }
        const unsigned char kind = open_.back();
        open_.pop_back();
        open_removed_ -= (kind & REMOVED) != 0 ? 1 : 0;
        open_pictures_ -= (kind & PICTURE) != 0 ? 1 : 0;
        title_.end_element();
    }

    void text(std::string_view piece) override {
        title_.text(piece);
        if (with_text_ && open_removed_ == 0) {
            append_trimmed_lines(text_, piece);
        }
    }

    PageContent take(const std::string& page_url) {
        PageContent content;
        content.title = title_.title().value_or(page_url);
        content.text = std::move(text_);
        content.images = images_.take();
        return content;
    }

private:
    static constexpr unsigned char REMOVED = 1;
    static constexpr unsigned char PICTURE = 2;

    std::vector<unsigned char> open_;  // one entry per open element, its kind bits
    std::size_t open_removed_ = 0;
    std::size_t open_pictures_ = 0;
    TitleReader title_;
    std::string text_;
    ImageCandidateList images_;
    bool with_text_;
};

// Reads the title and the raw links of a page from the parser's events.
class LinkReader final : public HtmlEvents {
public:
    void start_element(std::string_view name, const HtmlAttributes& attributes) override {
        title_.start_element(name);
        const bool link =
            (name == "a" && attributes.has("href")) || (name == "source" && attributes.has("src"));
        if (!link) {
            return;
        }
        std::string_view raw = attributes.value("href");
        if (raw.empty()) {
            raw = attributes.value("src");
        }
        if (!raw.empty()) {
            links_.emplace_back(raw);
        }
    }

    void end_element() override { title_.end_element(); }

    void text(std::string_view piece) override { title_.text(piece); }

    PageLinks take() { return {title_.title(), std::move(links_)}; }

private:
    TitleReader title_;
    std::vector<std::string> links_;
};

// Hands each event of one parse to two readers.
class BothReaders final : public HtmlEvents {
public:
    BothReaders(HtmlEvents& first, HtmlEvents& second) : first_(first), second_(second) {}

    void start_element(std::string_view name, const HtmlAttributes& attributes) override {
        first_.start_element(name, attributes);
        second_.start_element(name, attributes);
    }
    void end_element() override {
        first_.end_element();
        second_.end_element();
    }
    void text(std::string_view piece) override {
        first_.text(piece);
        second_.text(piece);
    }

private:
    HtmlEvents& first_;
    HtmlEvents& second_;
};

}  // namespace

ImageCandidateList::ImageCandidateList(const std::string& page_url) : page_url_(page_url) {}

void ImageCandidateList::add(std::string_view value, std::string_view alt) {
    if (value.empty() || starts_with(value, "data:") || starts_with(value, "javascript:") ||
        starts_with(value, "#")) {
        return;
    }
    std::string source;
    std::string scheme;
    bool has_host = false;
    try {
        source = resolve_url(page_url_, unicode::trim(value));
        const UrlParts parts = split_url(source);
        scheme = unicode::lower(parts.scheme.value_or(""));
        has_host = parts.authority.has_value() && !parts.authority->empty();
    } catch (const std::invalid_argument&) {
        // An authority with an unmatched square bracket cannot be resolved; such an address is no
        // image we could fetch, and it must not cost the rest of the page.
        return;
    }
    // "http:a.jpg" names the scheme, so it resolves to itself, without a host to fetch it from.
    if (accepted_.count(source) != 0 || (scheme != "http" && scheme != "https") || !has_host) {
        return;
    }
    std::string match_text = source;
    match_text += ' ';
    match_text += alt;
    match_text = unicode::lower(match_text);
    for (const std::string_view word : IGNORE_WORDS) {
        if (match_text.find(word) != std::string::npos) {
            return;
        }
    }
    accepted_.insert(source);
    candidates_.push_back(ImageCandidate{source, std::string(unicode::trim(alt)), page_url_});
}

std::vector<ImageCandidate> ImageCandidateList::take() {
    return std::move(candidates_);
}

PageContent extract_page(std::string_view markup, const std::string& page_url, TextScope scope) {
    if (scope == TextScope::WHOLE_PAGE) {
        return extract_page(markup, page_url);
    }
    PageReader reader(page_url, false);
    ContentTreeBuilder tree(markup);
    BothReaders both(reader, tree);
    parse_events(markup, both);
    PageContent content = reader.take(page_url);
    content.text = main_content_text(tree.take(), TextForm::MARKDOWN);
    return content;
}

PageContent extract_page(std::string_view markup, const std::string& page_url) {
    // One pass without a tree: building libxml2's tree and freeing it costs more than the parse itself.
    // Images come from the whole page, navigation and footer included; only the text skips what the
    // removed elements hold.
    PageReader reader(page_url);
    parse_events(markup, reader);
    return reader.take(page_url);
}

std::string best_srcset(std::string_view srcset) {
    std::string_view best_address;
    std::string_view best_width;
    bool found = false;
    std::size_t start = 0;
    while (start <= srcset.size()) {
        const std::size_t comma = srcset.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? srcset.size() : comma;
        const std::vector<std::string_view> parts =
            white_space_parts(unicode::trim(srcset.substr(start, end - start)));
        if (!parts.empty()) {
            const std::string_view width = width_digits(parts);
            const int order = found ? compare_widths(width, best_width) : 1;
            if (order > 0 || (order == 0 && parts.front() > best_address)) {
                best_address = parts.front();
                best_width = width;
                found = true;
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return std::string(best_address);
}

PageLinks page_links(std::string_view markup) {
    LinkReader reader;
    parse_events(markup, reader);
    return reader.take();
}

}  // namespace vornquist
