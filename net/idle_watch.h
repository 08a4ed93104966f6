#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vornquist {

// Bounds every wait for data of one transfer: it expires once no byte has come in (or gone out) for
// longer than its limit, timed from the moment the request went out and restarted by every byte. A
// steady trickle is never cut off, unlike curl's own low-speed limit, which judges an average speed
// and would stop a server that sends a byte every other second; and a request body that goes out fast
// cannot hide the silence after it. A limit of zero never expires.
class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit IdleWatch(std::chrono::milliseconds limit) : limit_(limit) {}

    // A request (the first, or a redirect's) is about to go out: the clock starts, or starts again.
    void request_sent(Clock::time_point now);
    // Bytes arrived that curl does not count as transferred yet (a header line, say).
    void data_arrived(Clock::time_point now) { last_data_ = now; }
    // Whether the wait has lasted too long, given the bytes moved so far in both directions; any change
    // in that count is data too (compressed data may arrive for a while before it decodes into any).
    bool expired(std::uint64_t bytes_moved, Clock::time_point now);

    // "No data arrived for 15 seconds", for the time-out message.
    std::string message() const;

private:
    std::chrono::milliseconds limit_;
    bool sent_ = false;
    Clock::time_point last_data_;
    std::uint64_t bytes_moved_ = 0;
};

// "1 second", "15 seconds", "1500 milliseconds".
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace vornquist
