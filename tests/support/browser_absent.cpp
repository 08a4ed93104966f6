/*
 * Swaps PATH for an empty value between SetUp and TearDown, and restores a PATH that was unset as
 * unset.
 */
#include "tests/support/browser_absent.h"

#include <cstdlib>

namespace vornquist::testing {

void BrowserAbsent::SetUp() {
    if (const char* path = std::getenv("PATH")) {
        path_ = path;
    }
    ::setenv("PATH", "", 1);
}

void BrowserAbsent::TearDown() {
    if (path_) {
        ::setenv("PATH", path_->c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

}  // namespace vornquist::testing
