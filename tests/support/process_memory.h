#pragma once

#include <string>

namespace vornquist::testing {

// A kilobyte figure of this process from /proc/self/status: "VmRSS" for the resident memory now,
// "VmHWM" for its peak so far. -1 when the field is missing.
long status_kilobytes(const std::string& field);

}  // namespace vornquist::testing
