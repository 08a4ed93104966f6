/*
 * Runs an HTTP server on a thread of its own for a test and builds the pages that tests serve from
 * it. Handlers are registered first, then start() binds and fills in port_, so url(), authority()
 * and numbered_page() give a usable address only after that. Handlers run on the server's threads,
 * possibly several at once, so whatever `before` touches must allow for that.
 */
#include "tests/support/loopback_server.h"

#include <chrono>
#include <stdexcept>

namespace vornquist::testing {

LoopbackServer::LoopbackServer(std::string host) : host_(std::move(host)) {
    // Short idle connections keep teardown quick when a client holds a kept-alive socket.
    server_.set_keep_alive_timeout(1);
    // Headers and body go out in separate writes; without this each response waits on a delayed ACK.
    server_.set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() {
    // The thread sits in listen_after_bind until stop() ends it, so joining first would wait
    // forever. It is not joinable when start() was never called or failed to bind.
    server_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LoopbackServer::start() {
    // Binding on the caller's thread means that the port is known on return and that a failure
    // throws before there is a thread to join.
    port_ = server_.bind_to_any_port(host_);
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind a loopback server on " + host_);
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about a second, 500 steps of 2 ms. stop() acts only on a running server, so a
    // test that ends at once could otherwise leave the destructor stuck in join().
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://" + authority() + path;
}

std::string LoopbackServer::authority() const {
    return host_ + ":" + std::to_string(port_);
}

std::string filler_page(std::size_t text_size, const std::string& title) {
    std::string text;
    text.reserve(text_size);
    static constexpr std::string_view words = "The quick brown fox jumps over the lazy dog. ";
    while (text.size() < text_size) {
        // The last repetition is cut to fit: a size of 100 takes the 45 characters twice and then
        // 10 more.
        text.append(words.substr(0, std::min(words.size(), text_size - text.size())));
    }
    return paragraph_page(title, text);
}

std::string paragraph_page(const std::string& title, const std::string& text) {
    return "<html><head><title>" + title + "</title></head><body><p>" + text + "</p></body></html>";
}

void serve_numbered_pages(LoopbackServer& server, std::function<void(int)> before, std::string text) {
    // `before` and `text` are captured by copy because the handler outlives this call.
    server.http().Get(
        R"(/page/(\d+))", [before, text](const httplib::Request& request, httplib::Response& response) {
            const std::string number = request.matches[1];
            // Calling an empty std::function would throw. The callback runs before the content is
            // set, so one that sleeps delays the answer. It gets the parsed number, while the
            // title keeps the digits as requested: "007" gives 7 and "Page 007".
            if (before) {
                before(std::stoi(number));
            }
            const std::string title = "Page " + number;
            response.set_content(text.empty() ? filler_page(400, title) : paragraph_page(title, text),
                                 "text/html; charset=utf-8");
        });
}

std::string furnished_page(int n) {
    const std::string number = std::to_string(n);
    const std::string sentence =
        "The pump of model " + number + " runs quietly and its warranty covers every part for five years. ";
    return "<html><head><title>Pump " + number +
           "</title></head><body><div class=\"menu\"><a href=\"/\">Home</a> <a href=\"/shop\">Shop</a></div>"
           "<div id=\"cookie-banner\">We use cookies. <button>Accept</button></div>"
           "<div class=\"content\"><h1>Pump " +
           number + "</h1><p>" + sentence + sentence +
           "Read the <a href=\"/manual\">installation manual</a> before the first use.</p><p>" + sentence +
           "</p><h2>Specifications</h2><table><tr><th>Flow</th><th>Head</th></tr><tr><td>40 l/min</td>"
           "<td>12 m</td></tr></table><ul><li>Quiet motor<ul><li>Brass bearings</li></ul></li>"
           "<li>Five-year warranty</li></ul><pre><code class=\"language-sh\">pump --start "
           "*</code></pre></div><div class=\"sidebar\"><a href=\"/a\">Related pumps</a> <a "
           "href=\"/b\">Popular "
           "valves</a></div><div class=\"footer\">Copyright Acme. Contact us.</div></body></html>";
}

void serve_furnished_pages(LoopbackServer& server) {
    server.http().Get(R"(/page/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(furnished_page(std::stoi(request.matches[1])), "text/html; charset=utf-8");
    });
}

std::string numbered_page(const LoopbackServer& server, int n) {
    // The user part changes the text of the URL but not where the client connects, so one server
    // answers for every n.
    return "http://p" + std::to_string(n) + "@" + server.authority() + "/page/" + std::to_string(n);
}

}  // namespace vornquist::testing
