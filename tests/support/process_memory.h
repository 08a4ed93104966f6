#pragma once

#include <fstream>
#include <string>

#include "tests/support/forked.h"

namespace vornquist::testing {

// A kilobyte figure of this process from /proc/self/status: "VmRSS" for the resident memory now,
// "VmHWM" for its peak so far. -1 when the field is missing.
long status_kilobytes(const std::string& field);

// The rise of the peak resident memory, in KiB, of a forked child while it runs `body`, or -1 when the
// child failed. The child starts its peak afresh, so neither the memory this process held before nor
// what it allocates later counts.
template <typename Body>
long peak_rise_in_child(Body body) {
    const ForkedResult result = run_forked([&] {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kilobytes("VmHWM");
        body();
        return std::to_string(status_kilobytes("VmHWM") - before);
    });
    return result.status == 0 ? std::stol(result.answer) : -1;
}

}  // namespace vornquist::testing
