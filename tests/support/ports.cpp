/*
 * Reserves loopback ports for tests by binding IPv4 sockets and keeping them open. The constructor
 * binds and learns the port, listen() lets that same socket take connections, and refused_url()
 * stores sockets that never listen in a list that lasts as long as the program.
 */
#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vornquist::testing {

BoundPort::BoundPort(const std::string& host) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0, which makes bind pick a free one; getsockname then writes the chosen
    // number into the same address.
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (socket_ < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // No destructor runs for a constructor that throws, so the socket is closed here.
        if (socket_ >= 0) {
            ::close(socket_);
        }
        throw std::runtime_error("cannot bind a port on " + host);
    }
    port_ = ntohs(address.sin_port);
}

BoundPort::~BoundPort() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
BoundPort::BoundPort(BoundPort&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), port_(std::exchange(other.port_, 0)) {}

void BoundPort::listen(int backlog) {
    if (::listen(socket_, backlog) != 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port_));
    }
}

std::string refused_url(const std::string& path) {
    // Kept until the program ends: a port given back could be taken by a server of a test running
    // beside this one, and the "refused" address would answer.
    static std::mutex mutex;
    static std::list<BoundPort> kept;
    std::lock_guard lock(mutex);
    const BoundPort& port = kept.emplace_back();
    return "http://127.0.0.1:" + std::to_string(port.port()) + path;
}

}  // namespace vornquist::testing
