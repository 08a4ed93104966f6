/*
 * Runs a server on one thread and leaves every byte of the reply to a callback. The thread accepts
 * a connection, hands it over and closes it before it looks for the next, so connections are
 * served in turn. Inside a callback, request_target reads the request and send_reply then answers
 * it.
 */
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
    // Started last, because serve() accepts on the listener, which must be listening by then.
    thread_ = std::thread([this] { serve(); });
}

SocketServer::~SocketServer() {
    stopping_ = true;
    // Waits for a callback still in progress, and keeps the listener alive until the thread has
    // stopped using it.
    thread_.join();
}

std::string SocketServer::authority() const {
    return host_ + ":" + std::to_string(listener_.port());
}

void SocketServer::serve() {
    // Polls briefly, so that the destructor's stop request is seen soon.
    while (!stopping_) {
        pollfd waiting{listener_.descriptor(), POLLIN, 0};
        // A timeout after 20 ms and an error both lead back to the check of stopping_.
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

std::string request_target(int connection) {
    std::string request;
    char buffer[4096];
    // The request may arrive in pieces, so reading goes on until the empty line that ends the
    // headers.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return {};
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // In "GET /a?b=1 HTTP/1.1" the first blank is at 3, so the target starts at 4 and runs for 6
    // characters.
    const std::size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

void send_reply(int connection, const std::string& status, const std::string& headers,
                const std::string& body) {
    const std::string reply = "HTTP/1.1 " + status + "\r\n" + headers +
                              "Content-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < reply.size();) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test program. A send may take only part of the reply, hence
        // the loop.
        const ssize_t written = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (written <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(written);
    }
}

}  // namespace vornquist::testing
