/*
 * Judges from the times and byte counts handed in whether a transfer has been silent too long.
 */
#include "net/idle_watch.h"

namespace vornquist {

void IdleWatch::request_sent(Clock::time_point now) {
    sent_ = true;
    last_data_ = now;
}

bool IdleWatch::expired(std::uint64_t bytes_moved, Clock::time_point now) {
    if (bytes_moved != bytes_moved_) {
        bytes_moved_ = bytes_moved;
        last_data_ = now;
    }
    // Until a request goes out `last_data_` holds no real time, so `sent_` must guard the
    // comparison; a wait of exactly the limit has not expired.
    return sent_ && limit_.count() > 0 && now - last_data_ > limit_;
}

std::string IdleWatch::message() const {
    return "No data arrived for " + duration_text(limit_);
}

std::string duration_text(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    if (count % 1000 == 0) {
        return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
    }
    return std::to_string(count) + " milliseconds";
}

}  // namespace vornquist
