#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vornquist::testing {

// For the test programs about the HTTP tiers and the run: while it is set up, PATH is empty, so every
// fetcher made finds no browser and the browser tiers fail at once with "Selenium is not installed", as
// on a machine without Chromium. Register it with ::testing::AddGlobalTestEnvironment, which sets it up
// before any test starts a thread.
class BrowserAbsent : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::optional<std::string> path_;
};

}  // namespace vornquist::testing
