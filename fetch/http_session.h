#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "net/http_connection.h"

namespace vornquist {

// The persistent HTTP(S) client of a run's pages and downloads: one connection whose cookie engine is
// on, whose connections are reused across requests and which follows redirects. Certificates are
// verified. Failures without a response throw TransferError with curl's description of the cause
// ("Couldn't connect to server").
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
    HttpConnection connection_;
};

// "404 Not Found" for 404, and so on; the reason phrase is empty for codes without one.
std::string status_description(long status);

// The failure of a 304 answer to a request that sent no validators: it calls current a copy that the
// request never named, so it holds nothing to use ("HTTP 304 Not Modified to a request that sent no
// validators").
HttpStatusError not_modified_without_validators();

}  // namespace vornquist
