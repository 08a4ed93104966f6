#include <gtest/gtest.h>

#include "net/network_library.h"

int main(int argc, char** argv) {
    const vornquist::NetworkLibrary network;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
