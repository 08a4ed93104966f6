#pragma once

#include <atomic>

namespace vornquist {

// The run's stop flag. The GUI thread clears it at Start and sets it at Stop; the worker only reads
// it, at fixed points between steps, and winds down.
class StopSignal {
public:
    void set() { flag_.store(true, std::memory_order_release); }
    void clear() { flag_.store(false, std::memory_order_release); }
    bool is_set() const { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

}  // namespace vornquist
