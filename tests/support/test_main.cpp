#include <gtest/gtest.h>

#include "net/network_library.h"
#include "tests/support/child_entry.h"

int main(int argc, char** argv) {
    const vornquist::NetworkLibrary network;
    // A process started by a test to run one of the program's functions runs that and nothing else.
    if (const int status = vornquist::testing::run_child_entry_if_asked(); status >= 0) {
        return status;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
