#pragma once

#include <string>

namespace vornquist::testing {

// A TCP socket bound to a port that the system chose on a loopback address, owned for the life of the
// object. It does not listen until asked, so a connection to it is refused at once.
class BoundPort {
public:
    explicit BoundPort(const std::string& host = "127.0.0.1");
    ~BoundPort();
    BoundPort(BoundPort&& other) noexcept;
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    BoundPort& operator=(BoundPort&&) = delete;

    int port() const { return port_; }
    int descriptor() const { return socket_; }
    // Starts accepting connections on it; throws when the system refuses.
    void listen(int backlog = 16);

private:
    int socket_ = -1;
    int port_ = 0;
};

// An address on 127.0.0.1 where a socket stays bound, and does not listen, until the test program
// ends, so that a request to it is refused at once and no other test can take its port meanwhile:
// "http://127.0.0.1:{port}{path}".
std::string refused_url(const std::string& path);

}  // namespace vornquist::testing
