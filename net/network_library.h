#pragma once

namespace vornquist {

// libcurl's process-wide set-up, held for the life of one object: made once at the top of a program's
// main (and of every test and benchmark main), before any thread starts a transfer, and destroyed last.
// Throws std::runtime_error naming the cause when libcurl cannot start.
class NetworkLibrary {
public:
    NetworkLibrary();
    ~NetworkLibrary();
    NetworkLibrary(const NetworkLibrary&) = delete;
    NetworkLibrary& operator=(const NetworkLibrary&) = delete;
};

}  // namespace vornquist
