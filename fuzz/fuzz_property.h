#pragma once

#include <cstdio>
#include <cstdlib>

namespace vornquist::fuzz {

// Ends the run when a property that must hold of every input does not: libFuzzer then keeps the input
// and the regression driver fails its test.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "Property violated: %s\n", property);
        std::abort();
    }
}

}  // namespace vornquist::fuzz
