#include "pipeline/mapping.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "core/unicode.h"
#include "core/url.h"
#include "extraction/extraction.h"
#include "pipeline/sitemaps.h"

namespace vornquist {

namespace {

bool is_web_scheme(const std::optional<std::string>& scheme) {
    return scheme && (*scheme == "http" || *scheme == "https");
}

struct KeywordRow {
    std::string_view category;
    std::array<std::string_view, 5> keywords;  // unused places stay empty
};

// Tried in this order; the first row with a keyword anywhere in the match text wins.
constexpr std::array<KeywordRow, 7> KEYWORD_ROWS = {{
    {"Products", {"product", "shop", "catalog", "model", "item"}},
    {"Applications", {"application", "solution", "industry", "use-case", ""}},
    {"Company", {"about", "company", "team", "career", "contact"}},
    {"Support", {"support", "help", "service", "documentation", "manual"}},
    {"Downloads", {"download", "resource", "brochure", "datasheet", ""}},
    {"Legal", {"privacy", "terms", "legal", "cookie", "policy"}},
    {"Blog", {"blog", "news", "article", "press", ""}},
}};

// Drops every tab, carriage return and line feed, wherever it stands in an address.
std::string without_tabs_and_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (ch != '\t' && ch != '\r' && ch != '\n') {
            out.push_back(ch);
        }
    }
    return out;
}

// A link as a browser reads an href or src value before resolving it: ASCII white space at both ends
// stripped, tabs and line breaks inside removed. Templated pages write "\n    /about" and mean
// "/about"; resolved as written, it would name a path that does not exist.
std::string link_as_written_by_browsers(std::string_view raw) {
    constexpr std::string_view ASCII_WHITE_SPACE = " \t\n\f\r";
    const std::size_t first = raw.find_first_not_of(ASCII_WHITE_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    return without_tabs_and_line_breaks(
        raw.substr(first, raw.find_last_not_of(ASCII_WHITE_SPACE) + 1 - first));
}

std::size_t category_index(std::string_view category) {
    const auto found = std::find(CATEGORIES.begin(), CATEGORIES.end(), category);
    if (found == CATEGORIES.end()) {
        throw std::logic_error("unknown category: " + std::string(category));
    }
    return static_cast<std::size_t>(found - CATEGORIES.begin());
}

// Appends to the visit queue every link of a page, resolved against `base` (its final address) and
// normalised, that is an http(s) address on `host` and not recorded yet. Whether it already waits in the
// queue is not asked.
void queue_links(const std::vector<std::string>& raw_links, const std::string& base,
                 const std::optional<std::string>& host, const std::unordered_set<std::string>& seen,
                 std::deque<std::string>& visit_queue) {
    for (const std::string& raw : raw_links) {
        std::string link;
        try {
            link = normalize_url(resolve_url(base, link_as_written_by_browsers(raw)));
        } catch (const std::invalid_argument&) {
            // One malformed link (an authority with an unmatched square bracket) must not cost
            // the whole map; the page's other links still count.
            continue;
        }
        // Scheme and authority are already lower-cased by normalisation, so a plain split is
        // enough to compare them.
        const UrlParts parts = split_url(link);
        if (is_web_scheme(parts.scheme) && parts.authority == host && !seen.contains(link)) {
            visit_queue.push_back(std::move(link));
        }
    }
}

}  // namespace

std::string normalize_url(std::string_view url) {
    UrlParts parts = split_url(without_tabs_and_line_breaks(unicode::trim(url)));
    parts.fragment.reset();
    if (parts.scheme) {
        parts.scheme = unicode::lower(*parts.scheme);
    }
    if (parts.authority) {
        parts.authority = unicode::lower(*parts.authority);
    }
    // Only http(s) and bare addresses carry ";" parameters on their last segment; a ";" earlier in
    // the path is part of the path.
    if (!parts.scheme || *parts.scheme == "http" || *parts.scheme == "https") {
        const std::size_t last_slash = parts.path.rfind('/');
        const std::size_t params = parts.path.find(';', last_slash == std::string::npos ? 0 : last_slash);
        if (params != std::string::npos) {
            parts.path.erase(params);
        }
    }
    const std::size_t last_kept = parts.path.find_last_not_of('/');
    parts.path.erase(last_kept == std::string::npos ? 0 : last_kept + 1);
    if (parts.path.empty()) {
        parts.path.push_back('/');
    }
    if (parts.query && parts.query->empty()) {
        parts.query.reset();
    }
    return join_url(parts);
}

std::string category_for(std::string_view url, std::string_view title) {
    const std::string extension = address_extension(url);
    if (extension == ".pdf") {
        return "PDFs";
    }
    if (extension == ".mp4" || extension == ".mkv" || extension == ".webm" || extension == ".avi" ||
        extension == ".mov") {
        return "Videos";
    }
    if (extension == ".zip" || extension == ".docx" || extension == ".xlsx" || extension == ".pptx") {
        return "Downloads";
    }

    std::string match_text(url);
    match_text += ' ';
    match_text += title;
    match_text = unicode::lower(match_text);
    for (const KeywordRow& row : KEYWORD_ROWS) {
        for (const std::string_view keyword : row.keywords) {
            if (!keyword.empty() && match_text.find(keyword) != std::string::npos) {
                return std::string(row.category);
            }
        }
    }
    return "Other";
}

CategoryMap crawl(const std::string& home, Fetcher& fetcher, const LogSink& log, const StopSignal& stop,
                  const ProgressSink& progress, const MapSources& sources) {
    log(std::string(PHASE_RULE));
    log("PHASE 1: MAPPING WEBSITE SITEMAP");
    log(std::string(PHASE_RULE));

    const std::string start = normalize_url(home);
    // The authority as it stands in the normalised start address; an address without one (typed
    // without a scheme) has no host, and nothing can match it.
    const std::optional<std::string> host = split_url(start).authority;

    std::deque<std::string> visit_queue{start};
    std::unordered_set<std::string> seen;
    std::size_t rate_limited = 0;
    std::array<std::vector<std::string>, CATEGORIES.size()> lists;

    const auto record = [&](std::string url, std::string_view title, bool media) {
        lists[category_index(category_for(url, title))].push_back(url);
        seen.insert(url);
        log(media ? "[SITEMAP] Discovered Media: " + url
                  : "[SITEMAP] Discovered Page " + std::to_string(seen.size()) + ": " + url);
        if (progress) {
            progress({Stage::mapping, seen.size(), MAX_PAGES});
        }
    };
    const auto allowed = [&sources](const std::string& url) {
        return sources.robots == nullptr || sources.robots->allows(url);
    };

    std::size_t from_sitemaps = 0;
    if (sources.sitemap) {
        std::optional<RobotsFiles> own_robots;
        RobotsFiles& robots =
            sources.robots != nullptr ? *sources.robots : own_robots.emplace(fetcher, log, false);
        read_sitemaps(start, fetcher, robots, log, stop, [&](const std::string& listed) {
            std::string url;
            try {
                url = normalize_url(listed);
            } catch (const std::invalid_argument&) {
                return true;
            }
            const UrlParts parts = split_url(url);
            if (is_web_scheme(parts.scheme) && parts.authority == host && !seen.contains(url) &&
                allowed(url)) {
                const bool media = is_media_address(url);
                record(std::move(url), {}, media);
                ++from_sitemaps;
            }
            return seen.size() < MAX_PAGES;
        });
    }
    // A homepage that a sitemap listed is recorded already, but its links still start the walk.
    bool walk_listed_home = seen.contains(start);

    while (!visit_queue.empty() && seen.size() < MAX_PAGES) {
        if (stop.is_set()) {
            break;
        }
        std::string url = std::move(visit_queue.front());
        visit_queue.pop_front();
        const bool listed_home = walk_listed_home && url == start;
        walk_listed_home = false;
        if (seen.contains(url) && !listed_home) {
            continue;
        }
        if (!listed_home && !allowed(url)) {
            continue;
        }

        if (is_media_address(url)) {
            record(std::move(url), {}, true);
            continue;
        }

        // Only the retrieval is guarded: a failed address stays out of the seen set and is tried
        // again whenever another copy of it comes to the front.
        RetrievalResult result;
        try {
            result = fetcher.fast_get(url);
        } catch (const RateLimitedError&) {
            ++rate_limited;
            log("[SITEMAP] Blocked (Rate Limit): " + url);
            if (rate_limited >= 2) {
                break;
            }
            continue;
        } catch (const std::exception&) {
            continue;
        }

        // Read from the parser's events: a tree of the page would cost more than the parse itself.
        const PageLinks page = page_links(result.markup);
        if (!listed_home) {
            record(url, page.title.value_or(std::string()), false);
        }
        queue_links(page.links, result.final_url, host, seen, visit_queue);
    }
    if (sources.sitemap) {
        log("The sitemaps gave " + std::to_string(from_sitemaps) +
            " addresses; the walk from the homepage added " + std::to_string(seen.size() - from_sitemaps) +
            ".");
    }

    CategoryMap map;
    map.reserve(CATEGORIES.size());
    for (std::size_t i = 0; i < CATEGORIES.size(); ++i) {
        map.emplace_back(std::string(CATEGORIES[i]), std::move(lists[i]));
    }
    return map;
}

MappingCancelled::MappingCancelled() : std::runtime_error("Sitemap mapping cancelled by user.") {}

CategoryMap map_site(const std::string& home, Fetcher& fetcher, const LogSink& log, const StopSignal& stop,
                     const ProgressSink& progress, const MapSources& sources) {
    CategoryMap map = crawl(home, fetcher, log, stop, progress, sources);
    // A map cut short would offer the user only the pages found so far.
    if (stop.is_set()) {
        throw MappingCancelled();
    }
    return map;
}

}  // namespace vornquist
