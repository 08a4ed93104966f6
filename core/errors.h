#pragma once

#include <stdexcept>

namespace vornquist {

// Raised by the paced HTTP tiers when a site answers 429. Both retrieval chains pass it on at once,
// so a rate-limited site is never hammered by the remaining tiers.
class RateLimitedError : public std::runtime_error {
public:
    RateLimitedError() : std::runtime_error("HTTP 429 Too Many Requests") {}
};

}  // namespace vornquist
