/*
 * Sends GET requests through one connection object and turns status codes into text for messages.
 * Both request methods just fill in a request and pass it on; they differ in whether the body
 * comes back in the response or goes to the caller's sink. The status texts come from a table that
 * is searched by halves, so its rows must stay in ascending order of code.
 */
#include "fetch/http_session.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace vornquist {

namespace {

// The registered reason phrases, sorted by code.
// clang-format off
constexpr std::pair<long, std::string_view> REASON_PHRASES[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
    {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
    {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"}, {511, "Network Authentication Required"},
};
// clang-format on

}  // namespace

// Set once for the whole session, so a cookie received by get can go out with a later
// get_streamed.
HttpSession::HttpSession() : connection_({.cookies = true, .follow_redirects = true}) {}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::get(const std::string& url, const HttpHeaders& headers,
                              const TransferLimits& limits) {
    // The body name is the noun of the size failure: "page" here, "file" in get_streamed.
    return connection_.fetch({.url = url, .headers = headers, .limits = limits, .body_name = "page"});
}

HttpResponse HttpSession::get_streamed(const std::string& url, const HttpHeaders& headers,
                                       const TransferLimits& limits,
                                       const std::function<bool(long status)>& accept,
                                       const std::function<void(std::string_view piece)>& sink) {
    return connection_.stream({.url = url, .headers = headers, .limits = limits, .body_name = "file"}, accept,
                              sink);
}

std::string status_description(long status) {
    std::string description = std::to_string(status);
    // Finds the first row whose code is not below the status. For 404 that is its own row, but 306
    // lands on 307 and 600 runs past the end, so both tests below are needed before the phrase is
    // used.
    const auto known = std::lower_bound(std::begin(REASON_PHRASES), std::end(REASON_PHRASES), status,
                                        [](const auto& entry, long code) { return entry.first < code; });
    if (known != std::end(REASON_PHRASES) && known->first == status) {
        description += ' ';
        description += known->second;
    }
    // A code without a row gives the bare number, with no space after it: 299 becomes "299".
    return description;
}

HttpStatusError not_modified_without_validators() {
    // The text built here starts with "304 Not Modified". The error is returned, not thrown, so
    // throwing it is left to the caller.
    return HttpStatusError(304, status_description(304) + " to a request that sent no validators");
}

}  // namespace vornquist
