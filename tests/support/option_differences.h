#pragma once

#include <string>
#include <vector>

#include "core/run_options.h"

namespace vornquist::testing {

// The key of every run option, in RUN_OPTIONS order.
inline std::vector<std::string> option_keys() {
    std::vector<std::string> keys;
    for_each_option([&keys](const auto& option) { keys.emplace_back(option.key); });
    return keys;
}

// The keys of the run options whose values differ between `a` and `b`, in RUN_OPTIONS order: empty when
// every option came through, and otherwise the name of each one that did not.
inline std::vector<std::string> differing_options(const RunOptions& a, const RunOptions& b) {
    std::vector<std::string> keys;
    for_each_option([&](const auto& option) {
        if (a.*option.member != b.*option.member) {
            keys.emplace_back(option.key);
        }
    });
    return keys;
}

}  // namespace vornquist::testing
