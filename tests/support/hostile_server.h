#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/loopback_server.h"
#include "tests/support/socket_server.h"

namespace vornquist::testing {

// A loopback site that attacks its client, for the bounds on time, memory and disk:
//
//   /bomb/{name}                gzip that decodes to 256 MiB of markup-looking text (250 KiB sent)
//   /drip/{name}?every=MS&pieces=N   a chunked body of N pieces of 16 bytes, one every MS milliseconds
//   /stall/{name}?bytes=N       N bytes of a longer body, then silence until the server goes
//   /cut/{name}?bytes=N         N bytes of a longer body, then the connection closes
//
// and on bare sockets of their own, whatever the path: `endless_url()`, a body without length or
// chunks that never ends (an HTTP library always frames its bodies), and `endless_chunked_url()`, a
// chunked body that never ends (an HTTP library would copy every chunk). {name} is free, so that a
// case can look like a page or a document ("/bomb/report.pdf"). Every answer of the server's own
// threads ends soon after destruction begins.
class HostileServer {
public:
    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string url(const std::string& path) const { return http_.url(path); }
    std::string endless_url(const std::string& path) const;
    std::string endless_chunked_url(const std::string& path) const;

private:
    std::shared_ptr<std::atomic<bool>> stopping_;
    LoopbackServer http_;
    std::unique_ptr<SocketServer> endless_;
    std::unique_ptr<SocketServer> endless_chunked_;
};

// The gzip stream of the bomb, made once: 256 MiB of repeated "<p>..." text.
const std::string& gzip_bomb();

// `data` as one gzip member, as a server sends a .gz file.
std::string gzipped(std::string_view data);

}  // namespace vornquist::testing
