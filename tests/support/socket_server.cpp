#include "tests/support/socket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vornquist::testing {

SocketServer::SocketServer(const std::string& host, std::function<void(int)> answer)
    : host_(host), answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (listener_ < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) {
            close(listener_);
        }
        throw std::runtime_error("cannot listen on " + host);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

SocketServer::~SocketServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string SocketServer::authority() const {
    return host_ + ":" + std::to_string(port_);
}

void SocketServer::serve() {
    // Polls briefly, so that the destructor's stop request is seen soon.
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection >= 0) {
            answer_(connection);
            close(connection);
        }
    }
}

}  // namespace vornquist::testing
