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

// Reads one request from `connection` and returns its target ("/path?query"), or empty text when the
// connection ends first.
std::string request_target(int connection);

// Sends a whole response, exactly as given: the status line ("302 Found"), the header lines (each ending
// in "\r\n"; Content-Length and "Connection: close" are added) and the body. No header is added
// otherwise, so a reply without a Content-Type goes out without one, which HTTP libraries will not do.
void send_reply(int connection, const std::string& status, const std::string& headers,
                const std::string& body);

}  // namespace vornquist::testing
