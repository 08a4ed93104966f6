#pragma once

#include <cstddef>
#include <string>

#include "extraction/markup_bounds.h"

namespace vornquist::bench {

// The size of the hostile pages: 10 × 2^20 bytes, the unit of their speed target.
inline constexpr std::size_t HOSTILE_SIZE = 10u << 20;

// Elements of exactly as many attributes as the bound keeps, with the shortest distinct names: the
// most attribute comparisons that 10 MB can still buy, about 3.4 million attributes in all.
inline std::string elements_of_short_attributes() {
    std::string element = "<p";
    for (std::size_t i = 0; i < MAX_ATTRIBUTES; ++i) {
        element += ' ';
        element += static_cast<char>('a' + i / 26 % 26);
        element += static_cast<char>('a' + i % 26);
    }
    element += ">x</p>\n";
    std::string page = "<html><body>";
    while (page.size() < HOSTILE_SIZE) {
        page += element;
    }
    return page;
}

}  // namespace vornquist::bench
