/*
 * Counts a response body against its bound as it arrives, and words that bound for the error.
 */
#include "net/body_sink.h"

#include <stdexcept>
#include <utility>

namespace vornquist {

void BodySink::take(std::string_view piece) {
    received_ += piece.size();
    // The piece that crosses the bound is counted but never delivered.
    if (max_bytes_ != 0 && received_ > max_bytes_) {
        throw std::runtime_error("The " + name_ + " is larger than " + size_text(max_bytes_));
    }
    deliver_(piece);
}

std::string size_text(std::uint64_t bytes) {
    static constexpr std::pair<std::uint64_t, std::string_view> UNITS[] = {
        {std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {std::uint64_t{1} << 10, " KiB"}};
    for (const auto& [size, unit] : UNITS) {
        // Only exact multiples get a unit, so 1536 stays "1536 bytes" rather than being rounded.
        if (bytes != 0 && bytes % size == 0) {
            return std::to_string(bytes / size) + std::string(unit);
        }
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace vornquist
