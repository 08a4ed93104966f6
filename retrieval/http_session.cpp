#include "retrieval/http_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>

#include "core/url.h"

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

struct EasyCloser {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct ListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCloser>;
using HeaderList = std::unique_ptr<curl_slist, ListCloser>;

// curl's own description of the cause, with the detail of its error buffer when that adds anything
// ("Couldn't connect to server (Failed to connect to 127.0.0.1 port 9 after 0 ms)").
std::string describe(CURLcode code, const char* detail_buffer) {
    const std::string cause = curl_easy_strerror(code);
    std::string detail = detail_buffer;
    const std::string repeated = ": " + cause;
    if (detail.size() > repeated.size() && detail.ends_with(repeated)) {
        detail.erase(detail.size() - repeated.size());
    }
    if (detail.empty() || detail == cause) {
        return cause;
    }
    return cause + " (" + detail + ")";
}

using Clock = std::chrono::steady_clock;

std::string duration_text(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    if (count % 1000 == 0) {
        return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
    }
    return std::to_string(count) + " milliseconds";
}

// Where the body of one transfer goes, its bounds, and what went wrong inside a callback, if anything:
// exceptions must not cross libcurl's C frames, so they are parked here and rethrown after the transfer.
struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(long)>* accept = nullptr;
    std::function<void(std::string_view)> deliver;
    std::string_view what;  // "page" or "file", for the size message
    TransferLimits limits;
    bool decided = false;
    bool rejected = false;
    std::exception_ptr failure;
    std::uint64_t received = 0;  // body bytes after decoding
    // The idle clock starts when a request goes out and restarts with every byte that arrives.
    bool sent = false;
    Clock::time_point last_data;
    curl_off_t last_count = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer.last_data = Clock::now();
    try {
        // Redirect bodies never reach this callback, so the first piece belongs to the final response.
        if (!transfer.decided) {
            transfer.decided = true;
            long status = 0;
            const CURLcode code = curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
            if (code != CURLE_OK) {
                throw std::runtime_error(describe(code, ""));
            }
            if (transfer.accept != nullptr && *transfer.accept && !(*transfer.accept)(status)) {
                transfer.rejected = true;
                return 0;
            }
        }
        // Counted after decoding, before the piece is kept anywhere: curl hands decoded data over in
        // pieces of at most 16 KiB, so a compressed bomb stops here with almost nothing held.
        transfer.received += bytes;
        if (transfer.limits.max_bytes != 0 && transfer.received > transfer.limits.max_bytes) {
            throw std::runtime_error("The " + std::string(transfer.what) + " is larger than " +
                                     size_text(transfer.limits.max_bytes));
        }
        transfer.deliver(std::string_view(data, bytes));
        return bytes;
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;
    }
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

// Called as each request (the first and every redirect) is about to go out on its connection.
int on_request_sent(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.sent = true;
    transfer.last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this at least once a second, also while no data arrives; it ends a transfer whose
// wait for the next byte has lasted longer than the idle limit. (curl's own low-speed limit would
// judge an average speed instead, and cut off a server that sends a byte every other second.)
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    // Raw bytes count too: compressed data may arrive for a while before it decodes into anything.
    if (downloaded != transfer.last_count) {
        transfer.last_count = downloaded;
        transfer.last_data = now;
    }
    if (!transfer.sent || transfer.limits.idle.count() <= 0 ||
        now - transfer.last_data <= transfer.limits.idle) {
        return 0;
    }
    if (!transfer.failure) {
        transfer.failure = std::make_exception_ptr(std::runtime_error(
            describe(CURLE_OPERATION_TIMEDOUT,
                     ("No data arrived for " + duration_text(transfer.limits.idle)).c_str())));
    }
    return 1;
}

}  // namespace

struct HttpSession::Handle {
    EasyHandle curl;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    template <typename Value>
    void set(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(curl.get(), option, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(describe(code, ""));
        }
    }

    template <typename Value>
    void info(CURLINFO item, Value* value) {
        const CURLcode code = curl_easy_getinfo(curl.get(), item, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(describe(code, ""));
        }
    }

    HttpResponse perform(const std::string& url, const HttpHeaders& headers, const TransferLimits& limits,
                         Transfer& transfer);
};

HttpSession::HttpSession() : handle_(std::make_unique<Handle>()) {
    handle_->curl.reset(curl_easy_init());
    if (!handle_->curl) {
        throw std::runtime_error("Cannot start the HTTP client");
    }
    Handle& h = *handle_;
    h.set(CURLOPT_ERRORBUFFER, h.error_buffer.data());
    // Worker threads must not get SIGALRM from name resolution time limits.
    h.set(CURLOPT_NOSIGNAL, 1L);
    // An empty cookie file turns the cookie engine on without reading anything.
    h.set(CURLOPT_COOKIEFILE, "");
    h.set(CURLOPT_PROTOCOLS_STR, "http,https");
    h.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    h.set(CURLOPT_FOLLOWLOCATION, 1L);
    h.set(CURLOPT_SSL_VERIFYPEER, 1L);
    h.set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Every encoding curl can undo is offered, and bodies arrive decoded.
    h.set(CURLOPT_ACCEPT_ENCODING, "");
    h.set(CURLOPT_WRITEFUNCTION, &on_body);
    h.set(CURLOPT_HEADERFUNCTION, &on_header);
    h.set(CURLOPT_PREREQFUNCTION, &on_request_sent);
    h.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    h.set(CURLOPT_NOPROGRESS, 0L);
    h.set(CURLOPT_HTTPGET, 1L);
}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::Handle::perform(const std::string& url, const HttpHeaders& headers,
                                          const TransferLimits& limits, Transfer& transfer) {
    // Without a scheme curl would guess one; an address typed as a bare host name is not fetched.
    if (url.find("://") == std::string::npos) {
        throw std::runtime_error(describe(CURLE_UNSUPPORTED_PROTOCOL, "the address has no scheme"));
    }
    const std::string address = wire_address(url);
    // curl reads the address as a C string; a NUL inside would silently fetch a shorter address.
    if (address.find('\0') != std::string::npos) {
        throw std::runtime_error(describe(CURLE_URL_MALFORMAT, "the address holds a NUL character"));
    }
    HeaderList header_list;
    for (const auto& [name, value] : headers) {
        // "Name;" is curl's way of sending a header with an empty value ("Name:" would remove it).
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Appending returns the head of the list, a new one only for the first line.
        curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
        if (head == nullptr) {
            throw std::runtime_error(describe(CURLE_OUT_OF_MEMORY, ""));
        }
        if (!header_list) {
            header_list.reset(head);
        }
    }
    transfer.curl = curl.get();
    transfer.limits = limits;
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_HTTPHEADER, header_list.get());
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_PREREQDATA, &transfer);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    set(CURLOPT_MAXREDIRS, limits.max_redirects);

    error_buffer[0] = '\0';
    const CURLcode code = curl_easy_perform(curl.get());
    // The list dies with this call; the handle must not keep pointing at it.
    set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (transfer.failure) {
        std::rethrow_exception(transfer.failure);
    }
    if (code != CURLE_OK && !transfer.rejected) {
        throw std::runtime_error(describe(code, error_buffer.data()));
    }
    HttpResponse response;
    info(CURLINFO_RESPONSE_CODE, &response.status);
    const char* final_url = nullptr;
    info(CURLINFO_EFFECTIVE_URL, &final_url);
    response.final_url = final_url != nullptr ? final_url : url;
    const char* content_type = nullptr;
    info(CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type != nullptr) {
        response.content_type = content_type;
    }
    return response;
}

HttpResponse HttpSession::get(const std::string& url, const HttpHeaders& headers,
                              const TransferLimits& limits) {
    std::string body;
    Transfer transfer;
    transfer.what = "page";
    transfer.deliver = [&body](std::string_view piece) { body.append(piece); };
    HttpResponse response = handle_->perform(url, headers, limits, transfer);
    response.body = std::move(body);
    return response;
}

HttpResponse HttpSession::get_streamed(const std::string& url, const HttpHeaders& headers,
                                       const TransferLimits& limits,
                                       const std::function<bool(long status)>& accept,
                                       const std::function<void(std::string_view piece)>& sink) {
    Transfer transfer;
    transfer.what = "file";
    transfer.accept = &accept;
    transfer.deliver = sink;
    return handle_->perform(url, headers, limits, transfer);
}

std::string status_description(long status) {
    std::string description = std::to_string(status);
    const auto known = std::lower_bound(std::begin(REASON_PHRASES), std::end(REASON_PHRASES), status,
                                        [](const auto& entry, long code) { return entry.first < code; });
    if (known != std::end(REASON_PHRASES) && known->first == status) {
        description += ' ';
        description += known->second;
    }
    return description;
}

std::string size_text(std::uint64_t bytes) {
    static constexpr std::pair<std::uint64_t, std::string_view> UNITS[] = {
        {std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {std::uint64_t{1} << 10, " KiB"}};
    for (const auto& [size, unit] : UNITS) {
        if (bytes != 0 && bytes % size == 0) {
            return std::to_string(bytes / size) + std::string(unit);
        }
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace vornquist
