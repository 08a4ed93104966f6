#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/ports.h"

namespace vornquist::testing {

// A server on a bare loopback socket, for behaviour that an HTTP library will not produce: TLS
// handshakes arriving on a plain port, connections reset in the middle of a body. Each accepted
// connection goes to `answer` on the server's thread and is closed when `answer` returns.
class SocketServer {
public:
    SocketServer(const std::string& host, std::function<void(int connection)> answer);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // "{host}:{port}"
    std::string authority() const;

private:
    void serve();

    std::string host_;
    std::function<void(int)> answer_;
    BoundPort listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vornquist::testing
