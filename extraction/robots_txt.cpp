#include "extraction/robots_txt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/text_scan.h"
#include "core/url.h"

namespace vornquist {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void append_escape(std::string& out, unsigned char c) {
    out += '%';
    out += HEX_DIGITS[c >> 4];
    out += HEX_DIGITS[c & 0x0F];
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(BLANKS) + 1 - first);
}

// The product token a user-agent line names: its leading letters, "_" and "-" ("Vornquist/1.0" names
// "vornquist"), in lower case; "*" for the line that names every crawler.
std::string named_token(std::string_view value) {
    if (value.starts_with('*')) {
        return "*";
    }
    std::size_t end = 0;
    while (end < value.size() &&
           ((value[end] >= 'A' && value[end] <= 'Z') || (value[end] >= 'a' && value[end] <= 'z') ||
            value[end] == '_' || value[end] == '-')) {
        ++end;
    }
    return text_scan::lowered_ascii(value.substr(0, end));
}

// Whether `pattern` (in match form) matches the start of `path`, or all of it when it ends in "$".
// Each piece between two "*" is found at its leftmost place after the one before it, which leaves the
// most room for the pieces after it: linear in the path for every piece.
bool matches(std::string_view pattern, std::string_view path) {
    const bool to_the_end = pattern.ends_with('$');
    if (to_the_end) {
        pattern.remove_suffix(1);
    }
    std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        return to_the_end ? path == pattern : path.starts_with(pattern);
    }
    if (!path.starts_with(pattern.substr(0, star))) {
        return false;
    }
    std::size_t at = star;  // where the path is matched up to
    for (;;) {
        pattern.remove_prefix(star + 1);
        star = pattern.find('*');
        const std::string_view piece = pattern.substr(0, star);
        if (star == std::string_view::npos) {
            if (to_the_end) {
                return path.size() - at >= piece.size() && path.ends_with(piece);
            }
            return path.find(piece, at) != std::string_view::npos;
        }
        const std::size_t found = path.find(piece, at);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + piece.size();
    }
}

// One group of the file while it is read: the tokens its user-agent lines name and its lines.
struct Group {
    std::vector<std::string> tokens;
    std::vector<std::pair<std::string, bool>> rules;  // pattern as written, allow
    std::optional<double> crawl_delay;
};

std::optional<double> seconds_from(std::string_view value) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end == value.data() || !std::isfinite(seconds) || seconds < 0) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

std::string robots_match_form(std::string_view text, bool pattern) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            const auto decoded =
                static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            if (is_unreserved(decoded)) {
                out += static_cast<char>(decoded);
            } else {
                append_escape(out, decoded);
            }
            i += 2;
        } else if (c <= 0x20 || c >= 0x7F || (!pattern && (c == '*' || c == '$'))) {
            append_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

RobotsRules RobotsRules::allow_all() {
    return {};
}

RobotsRules RobotsRules::disallow_all() {
    RobotsRules rules;
    rules.disallow_everything_ = true;
    return rules;
}

RobotsRules RobotsRules::parse(std::string_view text, std::string_view product_token) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    RobotsRules parsed;
    std::vector<Group> groups;
    // A user-agent line after a group's other lines starts the next group; several in a row share one.
    bool in_group_lines = true;
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = line.substr(0, line.find('#'));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string key = text_scan::lowered_ascii(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (key == "sitemap") {
            if (!value.empty()) {
                parsed.sitemaps_.emplace_back(value);
            }
        } else if (key == "user-agent") {
            if (in_group_lines || groups.empty()) {
                groups.emplace_back();
                in_group_lines = false;
            }
            groups.back().tokens.push_back(named_token(value));
        } else if (key == "allow" || key == "disallow" || key == "crawl-delay") {
            if (groups.empty()) {
                continue;  // no group names a crawler for it
            }
            in_group_lines = true;
            if (key == "crawl-delay") {
                if (!groups.back().crawl_delay) {
                    groups.back().crawl_delay = seconds_from(value);
                }
            } else if (!value.empty()) {
                // An empty Disallow forbids nothing; an empty Allow allows nothing more.
                groups.back().rules.emplace_back(std::string(value), key == "allow");
            }
        }
    }

    const std::string token = text_scan::lowered_ascii(product_token);
    const auto names = [](const Group& group, const std::string& name) {
        return std::find(group.tokens.begin(), group.tokens.end(), name) != group.tokens.end();
    };
    const bool named =
        std::any_of(groups.begin(), groups.end(), [&](const Group& group) { return names(group, token); });
    for (const Group& group : groups) {
        if (!names(group, named ? token : std::string("*"))) {
            continue;
        }
        for (const auto& [pattern, allow] : group.rules) {
            parsed.rules_.push_back({robots_match_form(pattern, true), allow});
        }
        if (!parsed.crawl_delay_) {
            parsed.crawl_delay_ = group.crawl_delay;
        }
    }
    return parsed;
}

bool RobotsRules::allows(std::string_view url) const {
    UrlParts parts;
    try {
        parts = split_url(url);
    } catch (const std::invalid_argument&) {
        return !disallow_everything_ && rules_.empty();
    }
    std::string path = parts.path.empty() ? std::string("/") : parts.path;
    if (parts.query) {
        path += '?';
        path += *parts.query;
    }
    return allows_path(path);
}

bool RobotsRules::allows_path(std::string_view path_and_query) const {
    const std::string path = robots_match_form(path_and_query, false);
    if (path == "/robots.txt") {
        return true;
    }
    if (disallow_everything_) {
        return false;
    }
    std::size_t longest = 0;
    bool allowed = true;
    bool matched = false;
    for (const Rule& rule : rules_) {
        if (!matches(rule.pattern, path)) {
            continue;
        }
        // The longest pattern decides; of two as long, the one that allows.
        if (!matched || rule.pattern.size() > longest || (rule.pattern.size() == longest && rule.allow)) {
            allowed = rule.allow;
            longest = rule.pattern.size();
            matched = true;
        }
    }
    return allowed;
}

}  // namespace vornquist
