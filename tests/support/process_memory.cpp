/*
 * Finds one figure by scanning the kernel's status text line by line.
 */
#include "tests/support/process_memory.h"

#include <fstream>

namespace vornquist::testing {

long status_kilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            // stol skips the padding and stops at the unit: "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

}  // namespace vornquist::testing
