#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vornquist {

// An unbounded FIFO that any number of threads may put into and take from. Putting never blocks;
// `take` waits for a value, `take_for` waits at most a given time, `try_take` returns at once.
template <typename T>
class ConcurrentQueue {
public:
    void put(T value) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
    }

    T take() {
        std::unique_lock lock(mutex_);
        // A wake-up may be spurious, so the condition is tested again every time.
        while (items_.empty()) {
            ready_.wait(lock);
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    std::optional<T> take_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (items_.empty()) {
            if (ready_.wait_until(lock, deadline) == std::cv_status::timeout && items_.empty()) {
                return std::nullopt;
            }
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    std::optional<T> try_take() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

}  // namespace vornquist
