#include "net/http_connection.h"

#include <exception>
#include <stdexcept>

#include "core/url.h"
#include "net/body_sink.h"
#include "net/curl_error.h"
#include "net/easy_handle.h"
#include "net/idle_watch.h"

namespace vornquist {

namespace {

using Clock = IdleWatch::Clock;

// What one transfer's callbacks share, and what went wrong inside them, if anything: exceptions must
// not cross libcurl's C frames, so they are parked here and rethrown after the transfer.
struct Transfer {
    const EasyHandle* handle = nullptr;
    const std::function<bool(long)>* accept = nullptr;
    const std::function<bool()>* cancelled = nullptr;
    BodySink sink;
    IdleWatch watch;
    bool decided = false;
    bool rejected = false;
    std::exception_ptr failure{};
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer.watch.data_arrived(Clock::now());
    try {
        // Redirect bodies never reach this callback, so the first piece belongs to the final response.
        if (!transfer.decided) {
            transfer.decided = true;
            long status = 0;
            transfer.handle->info(CURLINFO_RESPONSE_CODE, &status);
            if (transfer.accept != nullptr && *transfer.accept && !(*transfer.accept)(status)) {
                transfer.rejected = true;
                return 0;
            }
        }
        // curl hands decoded data over in pieces of at most 16 KiB, so a compressed bomb stops at the
        // bound with almost nothing held.
        transfer.sink.take(std::string_view(data, bytes));
        return bytes;
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;
    }
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->watch.data_arrived(Clock::now());
    return size * count;
}

// Called as each request (the first and every redirect) is about to go out on its connection.
int on_request_sent(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->watch.request_sent(Clock::now());
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this at least once a second, also while no data moves.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto moved = static_cast<std::uint64_t>(downloaded) + static_cast<std::uint64_t>(uploaded);
    if (transfer.watch.expired(moved, Clock::now())) {
        if (!transfer.failure) {
            transfer.failure = std::make_exception_ptr(
                TransferError(describe(CURLE_OPERATION_TIMEDOUT, transfer.watch.message())));
        }
        return 1;
    }
    try {
        if (transfer.cancelled != nullptr && *transfer.cancelled && (*transfer.cancelled)()) {
            transfer.failure =
                std::make_exception_ptr(TransferError(describe(CURLE_ABORTED_BY_CALLBACK, "stopped")));
            return 1;
        }
    } catch (...) {
        transfer.failure = std::current_exception();
        return 1;
    }
    return 0;
}

// The address as curl is to read it, or a failure for one that must not be sent.
std::string checked_address(const std::string& url) {
    // Without a scheme curl would guess one; an address typed as a bare host name is not fetched.
    if (url.find("://") == std::string::npos) {
        throw TransferError(describe(CURLE_URL_MALFORMAT, "the address has no scheme"));
    }
    std::string address = wire_address(url);
    // curl reads the address as a C string; a NUL inside would silently fetch a shorter address.
    if (address.find('\0') != std::string::npos) {
        throw TransferError(describe(CURLE_URL_MALFORMAT, "the address holds a NUL character"));
    }
    return address;
}

// Header `name` of the final response, or empty when it sends none. CURLINFO_CONTENT_TYPE would
// keep the type of a redirect when the response after it has none, and an image's extension or a page's
// character set would then come from a reply that is not the one read; the validators likewise belong
// to the resource finally served.
std::string final_header(const EasyHandle& handle, const char* name) {
    curl_header* header = nullptr;
    // Request -1 is the last one made; its 1xx and CONNECT headers are of other origins.
    CURLHcode code = curl_easy_header(handle.get(), name, 0, CURLH_HEADER, -1, &header);
    if (code == CURLHE_OK && header->amount > 1) {
        // A response that sends the header twice means the last one, as curl's own reading does.
        code = curl_easy_header(handle.get(), name, header->amount - 1, CURLH_HEADER, -1, &header);
    }
    if (code == CURLHE_MISSING || code == CURLHE_NOHEADERS || code == CURLHE_NOREQUEST) {
        return {};
    }
    if (code == CURLHE_OUT_OF_MEMORY) {
        throw std::runtime_error(std::string("Out of memory (while reading the response's ") + name + ")");
    }
    if (code == CURLHE_NOT_BUILT_IN) {
        throw std::runtime_error("libcurl was built without its header interface");
    }
    if (code != CURLHE_OK) {
        throw std::runtime_error(std::string("libcurl could not read the response's ") + name);
    }
    return header->value;
}

}  // namespace

struct HttpConnection::State {
    EasyHandle handle;

    HttpResponse perform(const HttpRequest& request, Transfer& transfer);
};

HttpConnection::HttpConnection(const ConnectionSettings& settings) : state_(std::make_unique<State>()) {
    EasyHandle& h = state_->handle;
    // Worker threads must not get SIGALRM from name resolution time limits.
    h.set(CURLOPT_NOSIGNAL, 1L);
    h.set(CURLOPT_PROTOCOLS_STR, "http,https");
    h.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    h.set(CURLOPT_SSL_VERIFYPEER, 1L);
    h.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.cookies) {
        // An empty cookie file turns the cookie engine on without reading anything.
        h.set(CURLOPT_COOKIEFILE, "");
    }
    h.set(CURLOPT_FOLLOWLOCATION, settings.follow_redirects ? 1L : 0L);
    if (settings.decode_content) {
        h.set(CURLOPT_ACCEPT_ENCODING, "");
    }
    if (settings.bypass_proxy) {
        h.set(CURLOPT_NOPROXY, "*");
    }
    h.set(CURLOPT_WRITEFUNCTION, &on_body);
    h.set(CURLOPT_HEADERFUNCTION, &on_header);
    h.set(CURLOPT_PREREQFUNCTION, &on_request_sent);
    h.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    h.set(CURLOPT_NOPROGRESS, 0L);
}

HttpConnection::~HttpConnection() = default;

HttpResponse HttpConnection::State::perform(const HttpRequest& request, Transfer& transfer) {
    const std::string address = checked_address(request.url);
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way of sending a header with an empty value ("Name:" would remove it).
        headers.append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (request.body) {
        headers.append("Expect:");
    }
    const TransferLimits& limits = request.limits;
    EasyHandle& h = handle;
    h.set(CURLOPT_URL, address.c_str());
    if (request.body) {
        h.set(CURLOPT_POST, 1L);
        h.set(CURLOPT_POSTFIELDS, request.body->data());
        h.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else {
        h.set(CURLOPT_HTTPGET, 1L);
    }
    const bool custom = request.method != "GET" && request.method != "POST";
    h.set(CURLOPT_CUSTOMREQUEST, custom ? request.method.c_str() : nullptr);
    h.set(CURLOPT_HTTPHEADER, headers.get());
    h.set(CURLOPT_WRITEDATA, &transfer);
    h.set(CURLOPT_HEADERDATA, &transfer);
    h.set(CURLOPT_PREREQDATA, &transfer);
    h.set(CURLOPT_XFERINFODATA, &transfer);
    h.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    h.set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    h.set(CURLOPT_MAXREDIRS, limits.max_redirects);
    transfer.handle = &h;
    transfer.cancelled = &request.cancelled;

    const CURLcode code = h.perform();
    // The list and the body die with this call; the handle must not keep pointing at them.
    h.set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    h.set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    if (transfer.failure) {
        std::rethrow_exception(transfer.failure);
    }
    if (code != CURLE_OK && !transfer.rejected) {
        throw TransferError(h.failure(code));
    }
    HttpResponse response;
    h.info(CURLINFO_RESPONSE_CODE, &response.status);
    const char* text = nullptr;
    h.info(CURLINFO_EFFECTIVE_URL, &text);
    response.final_url = text != nullptr ? text : request.url;
    response.content_type = final_header(h, "Content-Type");
    response.etag = final_header(h, "ETag");
    response.last_modified = final_header(h, "Last-Modified");
    text = nullptr;
    h.info(CURLINFO_REDIRECT_URL, &text);
    if (text != nullptr) {
        response.redirect_url = text;
    }
    return response;
}

HttpResponse HttpConnection::fetch(const HttpRequest& request) {
    std::string body;
    Transfer transfer{.sink = BodySink(request.limits.max_bytes, request.body_name,
                                       [&body](std::string_view piece) { body.append(piece); }),
                      .watch = IdleWatch(request.limits.idle)};
    HttpResponse response = state_->perform(request, transfer);
    response.body = std::move(body);
    return response;
}

HttpResponse HttpConnection::stream(const HttpRequest& request,
                                    const std::function<bool(long status)>& accept,
                                    const std::function<void(std::string_view piece)>& receive) {
    Transfer transfer{.accept = &accept,
                      .sink = BodySink(request.limits.max_bytes, request.body_name, receive),
                      .watch = IdleWatch(request.limits.idle)};
    return state_->perform(request, transfer);
}

}  // namespace vornquist
