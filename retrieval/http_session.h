#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornquist {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string final_url;     // after redirects
    std::string content_type;  // the Content-Type header as sent, or empty
    std::string body;          // raw bytes, transfer encodings removed; empty for streamed transfers
};

// Time limits of one transfer. `idle` bounds every wait for data, `total` the whole transfer (zero for
// none).
struct TransferLimits {
    std::chrono::seconds connect{15};
    std::chrono::seconds idle{15};
    std::chrono::seconds total{0};
    long max_redirects = 20;
};

// A persistent HTTP(S) client on libcurl: one handle whose cookie engine is on and whose connections
// are reused across requests. Certificates are verified. Failures without a response throw
// std::runtime_error with curl's description of the cause ("Could not connect to server").
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // A GET whose whole body is returned, whatever the status.
    HttpResponse get(const std::string& url, const HttpHeaders& headers, const TransferLimits& limits = {});

    // A GET whose body goes to `sink` piece by piece as it arrives. When `accept` returns false for the
    // response's status, the transfer ends before any of the body is handed over.
    HttpResponse get_streamed(const std::string& url, const HttpHeaders& headers, const TransferLimits& limits,
                              const std::function<bool(long status)>& accept,
                              const std::function<void(std::string_view piece)>& sink);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// "404 Not Found" for 404, and so on; the reason phrase is empty for codes without one.
std::string status_description(long status);

}  // namespace vornquist
