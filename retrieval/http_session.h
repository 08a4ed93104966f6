#pragma once

#include <chrono>
#include <cstdint>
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

// The bounds of one transfer; the defaults are those of a page request. `idle` bounds every wait for
// data: the time since the last byte arrived, counted from the moment the request goes out. `total`
// bounds the whole transfer, redirects included, and `max_bytes` the body after any content encoding
// is undone, so that a compressed bomb fails at the bound too. Zero means no bound for `total` and
// `max_bytes`.
struct TransferLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    std::chrono::milliseconds idle{std::chrono::seconds(15)};
    std::chrono::milliseconds total{std::chrono::seconds(120)};
    long max_redirects = 20;
    std::uint64_t max_bytes = std::uint64_t{64} << 20;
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

    // A GET whose whole body is returned, whatever the status. A body beyond `limits.max_bytes` fails
    // with "The page is larger than 64 MiB" (for the default bound).
    HttpResponse get(const std::string& url, const HttpHeaders& headers, const TransferLimits& limits = {});

    // A GET whose body goes to `sink` piece by piece as it arrives. When `accept` returns false for the
    // response's status, the transfer ends before any of the body is handed over. A body beyond
    // `limits.max_bytes` fails with "The file is larger than {bound}".
    HttpResponse get_streamed(const std::string& url, const HttpHeaders& headers,
                              const TransferLimits& limits, const std::function<bool(long status)>& accept,
                              const std::function<void(std::string_view piece)>& sink);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// "404 Not Found" for 404, and so on; the reason phrase is empty for codes without one.
std::string status_description(long status);

// A byte count as the bound messages give it: "64 MiB", "4 GiB", "512 KiB", or "1000 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace vornquist
