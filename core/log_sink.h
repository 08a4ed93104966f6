#pragma once

#include <functional>
#include <string>

namespace vornquist {

// Where a routine reports its progress: one plain line (or several joined by line feeds) per call.
// On the worker it posts a `log` progress event; on the GUI thread it writes to the console.
using LogSink = std::function<void(const std::string&)>;

}  // namespace vornquist
