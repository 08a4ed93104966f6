#include "retrieval/extraction.h"

#include <array>
#include <stdexcept>
#include <unordered_set>

#include "core/unicode.h"
#include "core/url.h"

namespace vornquist {

namespace {

// Page furniture: these go, with everything inside them, before the text is read.
const std::vector<std::string_view> REMOVED_ELEMENTS = {"script", "style",  "noscript", "svg",
                                                        "header", "footer", "nav",      "aside"};

// An image whose address or alt text holds one of these (even inside a longer word) is decoration.
constexpr std::array<std::string_view, 7> IGNORE_WORDS = {"logo",   "icon",   "banner", "social",
                                                          "avatar", "sprite", "favicon"};

// The attributes whose values are offered as image addresses, in this order, before the srcsets.
constexpr std::array<std::string_view, 5> SOURCE_ATTRIBUTES = {"src", "data-src", "data-lazy-src",
                                                               "data-original", "data-image"};

std::string_view name_of(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

bool is_element(const xmlNode* node) { return node->type == XML_ELEMENT_NODE; }

// One step of a walk in document order that stays below `top`; the parent links bring it back up, so
// deep nesting costs no stack. `left` receives each element whose subtree the step has finished.
template <typename OnLeave>
xmlNode* following(xmlNode* node, const xmlNode* top, OnLeave&& left) {
    if (is_element(node) && node->children != nullptr) {
        return node->children;
    }
    while (node != top) {
        if (is_element(node)) {
            left(node);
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
    return first_significant == std::string_view::npos ? std::string_view{} : digits.substr(first_significant);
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

class CandidateList {
public:
    explicit CandidateList(const std::string& page_url) : page_url_(page_url) {}

    void add(const std::string& value, const std::string& alt) {
        if (value.empty() || starts_with(value, "data:") || starts_with(value, "javascript:") ||
            starts_with(value, "#")) {
            return;
        }
        std::string source;
        std::string scheme;
        try {
            source = resolve_url(page_url_, unicode::trim(value));
            scheme = unicode::lower(split_url(source).scheme.value_or(""));
        } catch (const std::invalid_argument&) {
            // An authority with an unmatched square bracket cannot be resolved; such an address is no
            // image we could fetch, and it must not cost the rest of the page.
            return;
        }
        if (accepted_.count(source) != 0 || (scheme != "http" && scheme != "https")) {
            return;
        }
        const std::string match_text = unicode::lower(source + " " + alt);
        for (const std::string_view word : IGNORE_WORDS) {
            if (match_text.find(word) != std::string::npos) {
                return;
            }
        }
        accepted_.insert(source);
        candidates_.push_back(ImageCandidate{source, std::string(unicode::trim(alt)), page_url_});
    }

    std::vector<ImageCandidate> take() { return std::move(candidates_); }

private:
    const std::string& page_url_;
    std::unordered_set<std::string> accepted_;
    std::vector<ImageCandidate> candidates_;
};

void offer_values(const xmlNode* element, CandidateList& list) {
    const std::string alt = attribute(element, "alt");
    for (const std::string_view name : SOURCE_ATTRIBUTES) {
        list.add(attribute(element, name), alt);
    }
    list.add(best_srcset(attribute(element, "srcset")), alt);
    list.add(best_srcset(attribute(element, "data-srcset")), alt);
}

// Appends every line of `piece` to `text`: split at line boundaries, each line trimmed, empty ones
// dropped, lines separated by single line feeds.
void append_lines(std::string_view piece, std::string& text) {
    for (const std::string_view raw_line : unicode::split_lines(piece)) {
        const std::string_view line = unicode::trim(raw_line);
        if (line.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
}

std::string page_text(const HtmlDocument& document) {
    std::string text;
    xmlNode* top = document.root();
    const auto nothing = [](xmlNode*) {};
    for (xmlNode* node = top->children; node != nullptr; node = following(node, top, nothing)) {
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            append_lines(reinterpret_cast<const char*>(node->content), text);
        }
    }
    return text;
}

}  // namespace

PageContent extract_page(std::string_view markup, const std::string& page_url) {
    HtmlDocument document = HtmlDocument::parse(markup);
    PageContent content;
    content.title = document_title(document).value_or(page_url);
    // Images come from the whole page, navigation and footer included, so they are read first.
    content.images = image_candidates(document, page_url);
    document.remove_elements(REMOVED_ELEMENTS);
    content.text = page_text(document);
    return content;
}

std::vector<ImageCandidate> image_candidates(const HtmlDocument& document, const std::string& page_url) {
    CandidateList list(page_url);
    xmlNode* top = document.root();
    // How many picture elements enclose the current node; a source element counts only inside one.
    std::size_t open_pictures = 0;
    const auto left = [&](xmlNode* element) {
        if (name_of(element) == "picture") {
            --open_pictures;
        }
    };
    for (xmlNode* node = top->children; node != nullptr; node = following(node, top, left)) {
        if (!is_element(node)) {
            continue;
        }
        const std::string_view name = name_of(node);
        if (name == "img" || (name == "source" && open_pictures > 0)) {
            offer_values(node, list);
        }
        if (name == "picture") {
            ++open_pictures;
        }
    }
    return list.take();
}

std::string best_srcset(std::string_view srcset) {
    std::string_view best_address;
    std::string_view best_width;
    bool found = false;
    std::size_t start = 0;
    while (start <= srcset.size()) {
        const std::size_t comma = srcset.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? srcset.size() : comma;
        const std::vector<std::string_view> parts = white_space_parts(unicode::trim(srcset.substr(start, end - start)));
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

std::vector<std::string> raw_links(const HtmlDocument& document) {
    std::vector<std::string> links;
    xmlNode* top = document.root();
    const auto nothing = [](xmlNode*) {};
    for (xmlNode* node = top->children; node != nullptr; node = following(node, top, nothing)) {
        if (!is_element(node)) {
            continue;
        }
        const std::string_view name = name_of(node);
        const bool link = (name == "a" && has_attribute(node, "href")) ||
                          (name == "source" && has_attribute(node, "src"));
        if (!link) {
            continue;
        }
        std::string raw = attribute(node, "href");
        if (raw.empty()) {
            raw = attribute(node, "src");
        }
        if (!raw.empty()) {
            links.push_back(std::move(raw));
        }
    }
    return links;
}

}  // namespace vornquist
