#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace vornquist::testing {

// An HTTP server on a loopback address for one test: register handlers on `http()` before `start()`,
// then point the code under test at `url(path)`. Stopped and joined on destruction.
class LoopbackServer {
public:
    // `host` may be any 127.x.y.z address, so that tests can stand up several "hosts" side by side.
    explicit LoopbackServer(std::string host = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& http() { return server_; }

    // Binds to a free port and serves on a thread of its own until destruction.
    void start();

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    // "http://{host}:{port}{path}"
    std::string url(const std::string& path = "/") const;
    // "{host}:{port}"
    std::string authority() const;

private:
    std::string host_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// "<html><head><title>{title}</title></head><body><p>{text}</p></body></html>"
std::string paragraph_page(const std::string& title, const std::string& text);

// A body of `size` bytes of visible ASCII that parses as an HTML page with that much text.
std::string filler_page(std::size_t text_size, const std::string& title = "Filler");

// Serves "/page/{n}" as a page titled "Page {n}" with `text`, or with 400 characters of filler text
// when `text` is empty; `before`, when given, runs with n first (on the server's thread). Call before
// `start()`.
void serve_numbered_pages(LoopbackServer& server, std::function<void(int)> before = {},
                          std::string text = {});

// A page as real sites write them: the article about pump {n} between a menu, a cookie banner, a sidebar
// of links and a footer, all of them plain divs, with a link inside its sentence "Read the installation
// manual before the first use.", which whole-page text breaks at the link. The article has a heading, a
// table of specifications, a nested list and a line of code.
std::string furnished_page(int n);

// Serves "/page/{n}" as furnished_page(n). Call before `start()`.
void serve_furnished_pages(LoopbackServer& server);

// "http://p{n}@{host}:{port}/page/{n}": every page gets a host text of its own (user information
// counts), so the per-host pause never slows a test down.
std::string numbered_page(const LoopbackServer& server, int n);

}  // namespace vornquist::testing
