#pragma once

#include <exception>
#include <string>
#include <vector>

#include "core/log_sink.h"

namespace vornquist::testing {

// Collects the lines that a routine logs, in order.
struct LogLines {
    std::vector<std::string> lines;
    LogSink sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// The message of the exception that `call` throws, or "(nothing thrown)".
template <typename Call>
std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

}  // namespace vornquist::testing
