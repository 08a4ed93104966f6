#include "retrieval/furniture_words.h"

#include <algorithm>
#include <array>
#include <string>

namespace vornquist {

namespace {

// Words of class and id values that site templates give to what is not the page's own content. Words
// that content blocks carry as often as furniture (widget, banner, header, meta, hidden) are not here.
constexpr std::array<std::string_view, 57> FURNITURE_WORDS = {
    "ad",
    "ads",
    "adsbygoogle",
    "advert",
    "advertisement",
    "advertising",
    "adverts",
    "breadcrumb",
    "breadcrumbs",
    "comment",
    "commentlist",
    "comments",
    "consent",
    "cookie",
    "cookiebanner",
    "cookies",
    "crumbs",
    "disqus",
    "footer",
    "gdpr",
    "masthead",
    "megamenu",
    "menu",
    "menubar",
    "menus",
    "nav",
    "navbar",
    "navi",
    "navigation",
    "newsletter",
    "offcanvas",
    "pager",
    "pagination",
    "paging",
    "popular",
    "popup",
    "promo",
    "recommendations",
    "recommended",
    "related",
    "respond",
    "share",
    "sharedaddy",
    "sharing",
    "sidebar",
    "skip",
    "social",
    "sponsor",
    "sponsored",
    "submenu",
    "subscribe",
    "subscription",
    "tagcloud",
    "toolbar",
    "topbar",
    "trending",
    "widgets",
};

constexpr std::array<std::string_view, 12> FURNITURE_ROLES = {
    "alertdialog", "banner",     "complementary", "contentinfo", "dialog",  "menu",
    "menubar",     "navigation", "search",        "tablist",     "toolbar", "tooltip",
};

// Binary search needs the words in order.
static_assert(std::is_sorted(FURNITURE_WORDS.begin(), FURNITURE_WORDS.end()));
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

bool is_furniture_word(std::string_view word) {
    return std::binary_search(FURNITURE_WORDS.begin(), FURNITURE_WORDS.end(), word);
}

}  // namespace

bool names_furniture(std::string_view class_or_id) {
    // Screen-reader-only text ("Skip to content", "opens in a new tab") is furniture of its own kind.
    if (class_or_id.find("sr-only") != std::string_view::npos ||
        class_or_id.find("screen-reader") != std::string_view::npos ||
        class_or_id.find("visually-hidden") != std::string_view::npos) {
        return true;
    }
    std::string word;
    for (std::size_t pos = 0; pos <= class_or_id.size(); ++pos) {
        const char c = pos < class_or_id.size() ? class_or_id[pos] : ' ';
        const bool camel_break = !word.empty() && is_upper(c) && is_lower(class_or_id[pos - 1]);
        if (!is_word_character(c) || camel_break) {
            if (!word.empty() && is_furniture_word(word)) {
                return true;
            }
            word.clear();
        }
        if (is_word_character(c)) {
            word += ascii_lower(c);
        }
    }
    return false;
}

bool is_furniture_role(std::string_view role) {
    std::string lowered(role);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return std::find(FURNITURE_ROLES.begin(), FURNITURE_ROLES.end(), lowered) != FURNITURE_ROLES.end();
}

}  // namespace vornquist
