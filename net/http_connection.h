#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornquist {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string final_url;     // after redirects
    std::string content_type;  // the final response's Content-Type header, never a redirect's; or empty
    std::string redirect_url;  // where a redirect that was not followed leads, or empty
    // The final response's validators, for asking later whether the resource has changed; or empty.
    std::string etag;
    std::string last_modified;
    std::string body;  // raw bytes, transfer encodings removed; empty for streamed transfers
};

// The bounds of one transfer; the defaults are those of a page request. `idle` bounds every wait for
// data: the time since the last byte arrived, counted from the moment the request goes out. `total`
// bounds the whole transfer, redirects included, and `max_bytes` the body after any content encoding
// is undone, so that a compressed bomb fails at the bound too. Zero means no bound for `idle`, `total`
// and `max_bytes`.
struct TransferLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    std::chrono::milliseconds idle{std::chrono::seconds(15)};
    std::chrono::milliseconds total{std::chrono::seconds(120)};
    long max_redirects = 20;
    std::uint64_t max_bytes = std::uint64_t{64} << 20;
};

// A transfer that ended without a response to show: curl's description of the cause ("Couldn't connect
// to server (Failed to connect to 127.0.0.1 port 9 after 0 ms)"), the idle limit ("Timeout was reached
// (No data arrived for 15 seconds)") or an address that is not sent ("URL using bad/illegal format or
// missing URL (the address has no scheme)").
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpRequest {
    std::string method = "GET";  // any other verb than GET and POST is sent as written
    std::string url{};           // absolute; blanks and non-ASCII are percent-encoded on the way out
    // A header with an empty value is sent empty. With a body, curl's "Expect: 100-continue" is left
    // out: servers that never send "100 Continue" would otherwise hold large bodies back for a second.
    HttpHeaders headers{};
    std::optional<std::string> body{};
    TransferLimits limits{};
    std::string body_name = "body";  // names the body in the size bound's message: "The page is …"
    // Asked at least once a second while the transfer runs; when it answers true, the transfer ends
    // with a TransferError ("Operation was aborted by an application callback (stopped)").
    std::function<bool()> cancelled{};
};

// How one connection behaves across all its requests.
struct ConnectionSettings {
    bool cookies = false;           // keep the cookies the server sets, and send them back
    bool follow_redirects = false;  // otherwise a redirect is the response, with its `redirect_url`
    bool decode_content = true;     // offer every content encoding curl can undo, and undo it
    bool bypass_proxy = false;      // for servers on the loopback interface
};

// An HTTP(S) client on one libcurl handle, whose open connections are reused by the next request.
// Only http and https are spoken, on redirects too, and certificates are verified. Transfers that fail
// without a response throw TransferError; exceptions thrown by the caller's receiver (or by the size
// bound) are passed on unchanged after the transfer, never through curl's C frames. One thread at a time.
class HttpConnection {
public:
    explicit HttpConnection(const ConnectionSettings& settings);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // The whole body lands in the response, whatever the status.
    HttpResponse fetch(const HttpRequest& request);

    // The body goes to `receive` piece by piece as it arrives. When `accept` returns false for the
    // status of the final response, the transfer ends before any of the body is handed over, and the
    // response is returned all the same.
    HttpResponse stream(const HttpRequest& request, const std::function<bool(long status)>& accept,
                        const std::function<void(std::string_view piece)>& receive);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vornquist
