#include "tests/support/socket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vornquist::testing {

SocketServer::SocketServer(const std::string& host, std::function<void(int)> answer)
    : host_(host), answer_(std::move(answer)), listener_(host) {
    listener_.listen();
    thread_ = std::thread([this] { serve(); });
}

SocketServer::~SocketServer() {
    stopping_ = true;
    thread_.join();
}

std::string SocketServer::authority() const {
    return host_ + ":" + std::to_string(listener_.port());
}

void SocketServer::serve() {
    // Polls briefly, so that the destructor's stop request is seen soon.
    while (!stopping_) {
        pollfd waiting{listener_.descriptor(), POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int connection = accept(listener_.descriptor(), nullptr, nullptr);
        if (connection >= 0) {
            answer_(connection);
            close(connection);
        }
    }
}

}  // namespace vornquist::testing
