#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vornquist {

// Where the body of one response goes, piece by piece, with a bound on its size. Pieces are counted
// before they are handed on, so a body beyond the bound fails with almost nothing of it held:
// "The page is larger than 64 MiB", `name` being "page". A bound of zero means none.
class BodySink {
public:
    BodySink(std::uint64_t max_bytes, std::string name, std::function<void(std::string_view)> deliver)
        : max_bytes_(max_bytes), name_(std::move(name)), deliver_(std::move(deliver)) {}

    // Throws std::runtime_error when the piece takes the body beyond the bound; passes on whatever the
    // receiver throws.
    void take(std::string_view piece);
    std::uint64_t received() const { return received_; }

private:
    std::uint64_t max_bytes_;
    std::string name_;
    std::function<void(std::string_view)> deliver_;
    std::uint64_t received_ = 0;
};

// A byte count as the bound messages give it: "64 MiB", "4 GiB", "512 KiB", or "1000 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace vornquist
