#pragma once

#include <stdexcept>
#include <string>

namespace vornquist {

// Raised by the paced HTTP tiers when a site answers 429. Both retrieval chains pass it on at once,
// so a rate-limited site is never hammered by the remaining tiers.
class RateLimitedError : public std::runtime_error {
public:
    RateLimitedError() : std::runtime_error("HTTP 429 Too Many Requests") {}
};

// Raised by the full chain when Stop was pressed while one of its tiers ran: the next tier does not
// start, and the scrape stage ends the item as stopped, not as failed.
class StoppedError : public std::runtime_error {
public:
    StoppedError() : std::runtime_error("Stopped by user") {}
};

// Raised by the paced HTTP tiers on any other error status (400 to 599), by the browser tiers and
// downloads on any error status, with the status's description ("HTTP 404 Not Found"), so that the full
// chain and other callers can tell a page that is gone from one that is refused. A 304 to a request
// that sent no validators is raised as one too.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(long status, const std::string& description)
        : std::runtime_error("HTTP " + description), status_(status) {}
    long status() const { return status_; }

private:
    long status_;
};

}  // namespace vornquist
