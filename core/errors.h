#pragma once

#include <stdexcept>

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

}  // namespace vornquist
