#pragma once

#include <string>
#include <string_view>

#include <curl/curl.h>

namespace vornquist {

// curl's own description of the cause, with the detail of its error buffer when that adds anything:
// "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9 after 0 ms)". A detail that only
// repeats the cause, or ends by repeating it, is trimmed of the repetition. Only net/ sees CURLcode.
std::string describe(CURLcode code, std::string_view detail);

}  // namespace vornquist
