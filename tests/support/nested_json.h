#pragma once

#include <cstddef>
#include <string>

namespace vornquist::testing {

// JSON nested `depth` levels deep: `depth` arrays around nothing.
inline std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace vornquist::testing
