// The idle watch on a clock of the test's own: what restarts the wait, and when it ends a transfer.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/idle_watch.h"

namespace vornquist {
namespace {

using namespace std::chrono_literals;
using Clock = IdleWatch::Clock;

TEST(IdleWatch, ExpiresOnlyAfterALongerWaitSinceTheLastByte) {
    // Each step happens at `at` after the start: the request goes out, header data arrives, or curl
    // reports the bytes moved so far and the watch is asked whether to end the transfer.
    enum class Step { send, header, progress };
    struct Event {
        std::chrono::milliseconds at;
        Step step;
        std::uint64_t bytes_moved = 0;
        bool expired = false;  // the answer expected for a progress step
    };
    struct Case {
        std::string name;
        std::chrono::milliseconds limit;
        std::vector<Event> events;
    };
    const std::vector<Case> cases = {
        {"silence while connecting does not count",
         1s,
         {{0ms, Step::progress, 0, false}, {5s, Step::progress, 0, false}}},
        {"silence after the request goes out",
         1s,
         {{0ms, Step::send}, {1000ms, Step::progress, 0, false}, {1001ms, Step::progress, 0, true}}},
        {"every byte restarts the wait",
         1s,
         {{0ms, Step::send},
          {900ms, Step::progress, 10, false},
          {1800ms, Step::progress, 20, false},
          {2700ms, Step::progress, 30, false},
          {3701ms, Step::progress, 30, true}}},
        {"bytes sent count as much as bytes received",
         1s,
         {{0ms, Step::send}, {900ms, Step::progress, 5000, false}, {1500ms, Step::progress, 5000, false}}},
        {"a header line restarts the wait",
         1s,
         {{0ms, Step::send},
          {900ms, Step::header},
          {1500ms, Step::progress, 0, false},
          {1901ms, Step::progress, 0, true}}},
        {"a redirect's request starts the wait again",
         1s,
         {{0ms, Step::send}, {900ms, Step::send}, {1800ms, Step::progress, 0, false}}},
        {"a limit of zero never expires", 0ms, {{0ms, Step::send}, {1h, Step::progress, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdleWatch watch(c.limit);
        const Clock::time_point start = Clock::now();
        for (const Event& event : c.events) {
            SCOPED_TRACE(event.at.count());
            switch (event.step) {
                case Step::send:
                    watch.request_sent(start + event.at);
                    break;
                case Step::header:
                    watch.data_arrived(start + event.at);
                    break;
                case Step::progress:
                    EXPECT_EQ(watch.expired(event.bytes_moved, start + event.at), event.expired);
                    break;
            }
        }
    }
}

TEST(IdleWatch, MessageGivesTheLimitInWholeUnits) {
    const std::vector<std::pair<std::chrono::milliseconds, std::string>> cases = {
        {1s, "No data arrived for 1 second"},
        {15s, "No data arrived for 15 seconds"},
        {1500ms, "No data arrived for 1500 milliseconds"},
    };
    for (const auto& [limit, message] : cases) {
        EXPECT_EQ(IdleWatch(limit).message(), message);
    }
}

}  // namespace
}  // namespace vornquist
