#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log_sink.h"
#include "extraction/robots_txt.h"
#include "fetch/fetcher.h"

namespace vornquist {

// The product token by which robots.txt files name Vornquist; USER_AGENT begins with it.
inline constexpr std::string_view ROBOTS_PRODUCT_TOKEN = "Vornquist";

// The most of a robots.txt that is read; the rest of a larger file is passed over.
inline constexpr std::size_t MAX_ROBOTS_BYTES = 500 * 1024;
// Redirects followed to a robots.txt.
inline constexpr long MAX_ROBOTS_REDIRECTS = 5;
// The longest pause between two requests to one host that a Crawl-delay can ask for: a run of
// pages at a longer one would take days.
inline constexpr std::chrono::seconds MAX_CRAWL_DELAY{30};

// The robots.txt files of the hosts a run fetches from, each read once per run through the first HTTP
// tier, paced like a page. With `respect`, the run keeps to them: an address their rules refuse is left
// out, and a Crawl-delay longer than the fetcher's pacing slows the requests to that host. Without it
// a file is read only for the sitemaps it names. Used on the worker thread only.
//
// A file answered with 2xx gives its rules (its first 500 KiB, up to its last whole line); one answered
// with 4xx sets none; a server error, or no answer at all, means that nothing of the host may be fetched.
class RobotsFiles {
public:
    RobotsFiles(Fetcher& fetcher, LogSink log, bool respect);

    bool respected() const { return respect_; }

    // Whether the run may fetch `url`. Always without `respect`. The first refusal of an address is
    // logged: "Left out by robots.txt: {url}".
    bool allows(const std::string& url);

    // The sitemaps that robots.txt of the host of `url` names, in the file's order.
    std::vector<std::string> sitemaps(const std::string& url);

private:
    // The rules of the host of `url`, read the first time they are asked for; allow_all for an address
    // without a host.
    const RobotsRules& rules_for(const std::string& url);
    RobotsRules read(const std::string& origin, const std::string& authority);

    Fetcher& fetcher_;
    LogSink log_;
    bool respect_;
    // By origin ("https://example.com:8443"), scheme and host in lower case.
    std::unordered_map<std::string, RobotsRules> files_;
    std::unordered_set<std::string> refused_;
};

}  // namespace vornquist
