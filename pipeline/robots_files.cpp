#include "pipeline/robots_files.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/url.h"
#include "core/unicode.h"
#include "net/http_connection.h"

namespace vornquist {

namespace {

// Thrown by the receiver once the file has given all that is read of it.
struct EnoughRead {};

// "2", "2.5": seconds as the shortest decimal that reads back the same.
std::string seconds_text(double seconds) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

}  // namespace

RobotsFiles::RobotsFiles(Fetcher& fetcher, LogSink log, bool respect)
    : fetcher_(fetcher), log_(std::move(log)), respect_(respect) {}

bool RobotsFiles::allows(const std::string& url) {
    if (!respect_ || rules_for(url).allows(url)) {
        return true;
    }
    if (refused_.insert(url).second) {
        log_("Left out by robots.txt: " + url);
    }
    return false;
}

std::vector<std::string> RobotsFiles::sitemaps(const std::string& url) {
    return rules_for(url).sitemaps();
}

const RobotsRules& RobotsFiles::rules_for(const std::string& url) {
    static const RobotsRules NO_RULES = RobotsRules::allow_all();
    UrlParts parts;
    try {
        parts = split_url(url);
    } catch (const std::invalid_argument&) {
        return NO_RULES;  // an address that cannot be fetched either
    }
    if (!parts.scheme || !parts.authority || parts.authority->empty()) {
        return NO_RULES;
    }
    const std::string scheme = unicode::lower(*parts.scheme);
    if (scheme != "http" && scheme != "https") {
        return NO_RULES;
    }
    const std::string origin = scheme + "://" + unicode::lower(*parts.authority);
    if (const auto known = files_.find(origin); known != files_.end()) {
        return known->second;
    }
    return files_.emplace(origin, read(origin, *parts.authority)).first->second;
}

RobotsRules RobotsFiles::read(const std::string& origin, const std::string& authority) {
    const std::string address = origin + "/robots.txt";
    TransferLimits limits = fetcher_.page_limits;
    limits.max_redirects = MAX_ROBOTS_REDIRECTS;
    limits.max_bytes = 0;  // cut at MAX_ROBOTS_BYTES below, which is no failure
    std::string text;
    bool cut = false;
    long status = 0;
    try {
        status = fetcher_
                     .site_file(address, limits,
                                [&](std::string_view piece) {
                                    const std::size_t room = MAX_ROBOTS_BYTES - text.size();
                                    text.append(piece.substr(0, room));
                                    if (piece.size() > room) {
                                        cut = true;
                                        throw EnoughRead();
                                    }
                                })
                     .status;
    } catch (const EnoughRead&) {
        status = 200;  // only a 2xx body reaches the receiver
    } catch (const std::exception& failure) {
        if (respect_) {
            log_("robots.txt of " + origin + " could not be read (" + failure.what() +
                 "): nothing there is fetched.");
        }
        return RobotsRules::disallow_all();
    }

    if (status >= 500 && status <= 599) {
        if (respect_) {
            log_("robots.txt of " + origin + " answered HTTP " + status_description(status) +
                 ": nothing there is fetched.");
        }
        return RobotsRules::disallow_all();
    }
    if (status < 200 || status > 299) {
        // 4xx: the site has no rules for crawlers; a redirect left unanswered says as little.
        if (respect_) {
            log_("robots.txt of " + origin + " answered HTTP " + status_description(status) +
                 ": it sets no rules.");
        }
        return RobotsRules::allow_all();
    }
    if (cut) {
        // The last line of what was read may be cut in the middle; a rule read in part would say
        // something the file does not.
        const std::size_t last_line_end = text.find_last_of("\r\n");
        text.erase(last_line_end == std::string::npos ? 0 : last_line_end + 1);
        if (respect_) {
            log_("robots.txt of " + origin + " is larger than 500 KiB: its rules are read up to there.");
        }
    }
    RobotsRules rules = RobotsRules::parse(text, ROBOTS_PRODUCT_TOKEN);
    if (respect_ && rules.crawl_delay() && *rules.crawl_delay() > fetcher_.minimum_interval.count()) {
        const double asked = *rules.crawl_delay();
        const double interval = std::min(asked, static_cast<double>(MAX_CRAWL_DELAY.count()));
        fetcher_.pace_host(authority, std::chrono::duration<double>(interval));
        log_("robots.txt of " + origin + " asks for " + seconds_text(asked) +
             " s between requests: requests to " + authority + " are paced " + seconds_text(interval) +
             " s apart" + (interval < asked ? " (the longest pause Vornquist keeps)." : "."));
    }
    return rules;
}

}  // namespace vornquist
