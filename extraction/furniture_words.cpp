#include "extraction/furniture_words.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

namespace vornquist {

namespace {

struct NamedWord {
    std::string_view word;
    NamedPart part;
};

constexpr bool operator<(const NamedWord& a, const NamedWord& b) {
    return a.word < b.word;
}

// Words of class and id values that site templates give to what is not the page's own content: menus,
// banners, pop-ups and their overlays, a shop's cart and filter panels, the legal small print, the
// signature that a forum repeats under each of a member's posts. Words that content blocks carry as
// often as furniture (widget, banner, header, meta, hidden, search) are not here. A few words name the
// opposite, the page's own text, which a page may hide until the reader opens it: the folds of an
// accordion, a block of content shown by a "read more".
constexpr NamedWord NAMED_WORDS[] = {
    {"accordion", NamedPart::OWN_TEXT},
    {"ad", NamedPart::FURNITURE},
    {"ads", NamedPart::FURNITURE},
    {"adsbygoogle", NamedPart::FURNITURE},
    {"advert", NamedPart::FURNITURE},
    {"advertisement", NamedPart::FURNITURE},
    {"advertising", NamedPart::FURNITURE},
    {"adverts", NamedPart::FURNITURE},
    {"alert", NamedPart::FURNITURE},
    {"breadcrumb", NamedPart::FURNITURE},
    {"breadcrumbs", NamedPart::FURNITURE},
    {"btn", NamedPart::FURNITURE},
    {"button", NamedPart::FURNITURE},
    {"buttons", NamedPart::FURNITURE},
    {"cart", NamedPart::FURNITURE},
    {"collapse", NamedPart::OWN_TEXT},
    {"collapsible", NamedPart::OWN_TEXT},
    {"comment", NamedPart::DISCUSSION},
    {"commentlist", NamedPart::DISCUSSION},
    {"comments", NamedPart::DISCUSSION},
    {"consent", NamedPart::CONSENT},
    {"content", NamedPart::OWN_TEXT},
    {"cookie", NamedPart::CONSENT},
    {"cookiebanner", NamedPart::CONSENT},
    {"cookies", NamedPart::CONSENT},
    {"copyright", NamedPart::FURNITURE},
    {"crumbs", NamedPart::FURNITURE},
    {"cta", NamedPart::FURNITURE},
    {"disclaimer", NamedPart::FURNITURE},
    {"disqus", NamedPart::DISCUSSION},
    {"filter", NamedPart::FURNITURE},
    {"footer", NamedPart::FURNITURE},
    {"gdpr", NamedPart::CONSENT},
    {"legal", NamedPart::FURNITURE},
    {"masthead", NamedPart::FURNITURE},
    {"megamenu", NamedPart::FURNITURE},
    {"menu", NamedPart::FURNITURE},
    {"menubar", NamedPart::FURNITURE},
    {"menus", NamedPart::FURNITURE},
    {"modal", NamedPart::FURNITURE},
    {"nav", NamedPart::FURNITURE},
    {"navbar", NamedPart::FURNITURE},
    {"navi", NamedPart::FURNITURE},
    {"navigation", NamedPart::FURNITURE},
    {"newsletter", NamedPart::FURNITURE},
    {"offcanvas", NamedPart::FURNITURE},
    {"overlay", NamedPart::FURNITURE},
    {"pager", NamedPart::FURNITURE},
    {"pagination", NamedPart::FURNITURE},
    {"paging", NamedPart::FURNITURE},
    {"popular", NamedPart::FURNITURE},
    {"popup", NamedPart::FURNITURE},
    {"promo", NamedPart::FURNITURE},
    {"recommendations", NamedPart::FURNITURE},
    {"recommended", NamedPart::FURNITURE},
    {"related", NamedPart::FURNITURE},
    {"respond", NamedPart::DISCUSSION},
    {"reviews", NamedPart::FURNITURE},
    {"share", NamedPart::FURNITURE},
    {"sharedaddy", NamedPart::FURNITURE},
    {"sharing", NamedPart::FURNITURE},
    {"sidebar", NamedPart::FURNITURE},
    {"signature", NamedPart::FURNITURE},
    {"social", NamedPart::FURNITURE},
    {"sponsor", NamedPart::FURNITURE},
    {"sponsored", NamedPart::FURNITURE},
    {"submenu", NamedPart::FURNITURE},
    {"subscribe", NamedPart::FURNITURE},
    {"subscription", NamedPart::FURNITURE},
    {"tagcloud", NamedPart::FURNITURE},
    {"toolbar", NamedPart::FURNITURE},
    {"tooltip", NamedPart::FURNITURE},
    {"topbar", NamedPart::FURNITURE},
    {"trending", NamedPart::FURNITURE},
    {"widgets", NamedPart::FURNITURE},
};

constexpr std::array<std::string_view, 11> FURNITURE_ROLES = {
    "alertdialog", "banner",     "complementary", "contentinfo", "dialog",  "menu",
    "menubar",     "navigation", "search",        "toolbar",     "tooltip",
};

// Binary search needs the words in order.
static_assert(std::is_sorted(std::begin(NAMED_WORDS), std::end(NAMED_WORDS)));
static_assert(std::is_sorted(FURNITURE_ROLES.begin(), FURNITURE_ROLES.end()));

bool is_word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

char ascii_lower(char c) {
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

NamedPart part_of_word(std::string_view word) {
    const NamedWord key{word, NamedPart::NONE};
    const auto found = std::lower_bound(std::begin(NAMED_WORDS), std::end(NAMED_WORDS), key);
    return found != std::end(NAMED_WORDS) && found->word == word ? found->part : NamedPart::NONE;
}

}  // namespace

NamedPart named_part(std::string_view class_or_id) {
    // Screen-reader-only text ("Skip to content", "opens in a new tab") is furniture of its own kind.
    if (class_or_id.find("sr-only") != std::string_view::npos ||
        class_or_id.find("screen-reader") != std::string_view::npos ||
        class_or_id.find("visually-hidden") != std::string_view::npos) {
        return NamedPart::FURNITURE;
    }
    NamedPart result = NamedPart::NONE;
    std::string word;
    for (std::size_t pos = 0; pos <= class_or_id.size(); ++pos) {
        const char c = pos < class_or_id.size() ? class_or_id[pos] : ' ';
        const bool camel_break = !word.empty() && is_upper(c) && is_lower(class_or_id[pos - 1]);
        if (!is_word_character(c) || camel_break) {
            const NamedPart part = word.empty() ? NamedPart::NONE : part_of_word(word);
            if (part == NamedPart::CONSENT) {
                return part;
            }
            if (part == NamedPart::FURNITURE ||
                (part == NamedPart::DISCUSSION && result != NamedPart::FURNITURE) ||
                (part == NamedPart::OWN_TEXT && result == NamedPart::NONE)) {
                result = part;
            }
            word.clear();
        }
        if (is_word_character(c)) {
            word += ascii_lower(c);
        }
    }
    return result;
}

bool is_furniture_role(std::string_view role) {
    std::string lowered(role);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return std::binary_search(FURNITURE_ROLES.begin(), FURNITURE_ROLES.end(), lowered);
}

}  // namespace vornquist
