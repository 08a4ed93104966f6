#pragma once

#include <cstddef>
#include <string>

namespace vornquist::testing {

// How many arrays the long member of json_ld_under_arrays_page holds inside each other: as many as the
// JSON-LD reader still walks, with the object around them, below its depth bound.
inline constexpr std::size_t JSON_LD_PAGE_ARRAYS = 254;

// A page of about `bytes` bytes whose one JSON-LD block is an object of one member: a name that fills
// the page, holding JSON_LD_PAGE_ARRAYS arrays nested inside each other. A reader that copies the
// member's name into every level it opens needs that many copies of the page.
inline std::string json_ld_under_arrays_page(std::size_t bytes) {
    std::string page = "<html><head><title>Deep</title></head><body><script type=\"application/ld+json\">{\"";
    page.append(bytes, 'k');
    page += "\": ";
    page.append(JSON_LD_PAGE_ARRAYS, '[');
    page.append(JSON_LD_PAGE_ARRAYS, ']');
    page += "}</script><p>The visible text.</p></body></html>";
    return page;
}

}  // namespace vornquist::testing
