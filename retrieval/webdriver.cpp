/*
 * Sends each WebDriver command as one blocking HTTP request over a single curl handle and turns
 * the JSON answer into a value or an exception. The public methods build a body, let
 * `session_path` put the session id into the path and hand both to `command`, which unwraps the
 * answer's "value" member. `new_session` has to succeed before the other session commands, because
 * it stores the id they need; `ready` works without one and `quit` forgets it. The handle, header
 * list and error buffer are shared by successive commands, so two threads must not use one object
 * at the same time.
 */
#include "retrieval/webdriver.h"

#include <array>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>

namespace vornquist {

namespace {

// The key under which the protocol passes element references in both directions.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// Longest wait for one command. The driver keeps its own, shorter limits (15 s page loads, 30 s
// scripts, a minute for a browser start); this one only stops a driver that hangs from holding the run.
constexpr long COMMAND_LIMIT_SECONDS = 120;

// A curl handle has to be released by curl's own function, so `unique_ptr` needs this deleter
// instead of `delete`.
struct EasyCloser {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Frees the whole chain from its head, so only the head may be owned by a smart pointer.
struct ListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Curl may call this several times for one answer, so each piece is appended. Returning any number
// other than the bytes offered makes curl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Drivers append a "(Session info: chrome=…)" line and more to their messages; the first line says it all.
std::string first_line(const std::string& text) {
    // Without a line break `find` gives `npos`, and `substr` then keeps the whole text.
    return text.substr(0, text.find('\n'));
}

// `curl_easy_setopt` is variadic and converts nothing, so `Value` must already have the type the
// option expects. That is why callers write `1L` rather than `1` and cast the body size to
// `curl_off_t`.
template <typename Value>
void set(CURL* curl, CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK) {
        throw std::runtime_error(std::string("Could not set up a request to the browser driver: ") +
                                 curl_easy_strerror(code));
    }
}

// Builds the same one-member object that `find_elements` reads from the driver; the driver swaps
// it for the live element before the script sees it.
Json element_argument(const WebElement& element) {
    Json reference = Json::object();
    reference[ELEMENT_KEY] = element.id;
    return reference;
}

}  // namespace

// Curl keeps only pointers to the header list and the error buffer, so both live beside the handle
// and must outlast every transfer that uses them.
struct WebDriver::Connection {
    std::unique_ptr<CURL, EasyCloser> curl{curl_easy_init()};
    std::unique_ptr<curl_slist, ListCloser> headers;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

WebDriver::WebDriver(std::string address)
    : connection_(std::make_unique<Connection>()), address_(std::move(address)) {
    if (!connection_->curl) {
        throw std::runtime_error("Could not create an HTTP handle for the browser driver");
    }
    // `curl_slist_append` returns null on failure and leaves the old list as it was. The list is
    // therefore held by a raw pointer until both entries are in, and freed by hand if the second
    // append fails.
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    // Without this, curl waits for a "100 Continue" that the driver never sends before larger bodies.
    curl_slist* more = list != nullptr ? curl_slist_append(list, "Expect:") : nullptr;
    if (more == nullptr) {
        curl_slist_free_all(list);
        throw std::runtime_error("Out of memory");
    }
    connection_->headers.reset(more);
}

WebDriver::~WebDriver() = default;

// Throws on a failed transfer, on an answer without the WebDriver shape and on any status but 200.
// `body` is null for commands that send none, such as GET and DELETE.
Json WebDriver::command(const char* method, const std::string& path, const Json* body) {
    CURL* curl = connection_->curl.get();
    // Drops the options of the previous command but keeps the open connection. Without it a GET
    // after a POST would still point at the earlier, already destroyed request body.
    curl_easy_reset(curl);
    // Curl does not copy a body given through `CURLOPT_POSTFIELDS`, so this string must stay alive
    // and unchanged until the transfer is over.
    std::string request_body = body != nullptr ? body->dump() : std::string();
    std::string response;
    // Emptied so that a failure without details does not repeat the text of an earlier one.
    connection_->error_buffer[0] = '\0';
    const std::string url = address_ + path;
    set(curl, CURLOPT_URL, url.c_str());
    set(curl, CURLOPT_CUSTOMREQUEST, method);
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    set(curl, CURLOPT_TIMEOUT, COMMAND_LIMIT_SECONDS);
    // The driver listens on the loopback interface, never behind a proxy.
    set(curl, CURLOPT_NOPROXY, "*");
    set(curl, CURLOPT_ERRORBUFFER, connection_->error_buffer.data());
    set(curl, CURLOPT_HTTPHEADER, connection_->headers.get());
    set(curl, CURLOPT_WRITEFUNCTION, on_body);
    set(curl, CURLOPT_WRITEDATA, &response);
    if (body != nullptr) {
        set(curl, CURLOPT_POSTFIELDS, request_body.c_str());
        set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        const std::string detail = connection_->error_buffer.data();
        throw std::runtime_error(std::string("Browser driver unreachable: ") + curl_easy_strerror(code) +
                                 (detail.empty() ? "" : " (" + detail + ")"));
    }
    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        throw std::runtime_error("Browser driver sent an answer without a status");
    }
    // The `false` makes broken JSON come back as a discarded value instead of an exception, so an
    // HTML error page ends in the message below, with its HTTP status.
    Json answer = Json::parse(response, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("value")) {
        throw std::runtime_error("Browser driver sent an answer that is not WebDriver JSON (HTTP " +
                                 std::to_string(status) + ")");
    }
    Json& value = answer["value"];
    // Every failure comes with an error status; a script's own result may well hold an "error" member.
    if (status != 200) {
        // Three sources in falling order of detail: the first line of "message", then the "error"
        // code, then the bare status. An empty message with the error "no such element" thus
        // throws "no such element".
        std::string message;
        if (value.is_object() && value.contains("message") && value["message"].is_string()) {
            message = first_line(value["message"].get<std::string>());
        }
        if (message.empty() && value.is_object() && value.contains("error") && value["error"].is_string()) {
            message = value["error"].get<std::string>();
        }
        if (message.empty()) {
            message = "Browser driver failed with HTTP " + std::to_string(status);
        }
        throw std::runtime_error(message);
    }
    // `value` refers into the local `answer`, so a plain return would copy the whole tree; a page
    // source can be large.
    return std::move(value);
}

// Throws before anything is sent when no session is open. With the id "abc", a `rest` of "/url"
// gives "/session/abc/url", and an empty one addresses the session itself.
std::string WebDriver::session_path(const std::string& rest) const {
    if (session_.empty()) {
        throw std::runtime_error("No browser session");
    }
    return "/session/" + session_ + rest;
}

// A missing "ready" member counts as false; one of the wrong type throws inside `value()` and ends
// in the catch like an unreachable driver.
bool WebDriver::ready() {
    try {
        const Json value = command("GET", "/status", nullptr);
        return value.is_object() && value.value("ready", false);
    } catch (const std::exception&) {
        return false;
    }
}

// What stands under "alwaysMatch" is mandatory: the driver refuses the session if it cannot meet
// it.
void WebDriver::new_session(const std::string& browser, const std::vector<std::string>& switches) {
    Json options = Json::object();
    options["binary"] = browser;
    options["args"] = switches;
    Json always = Json::object();
    always["browserName"] = "chrome";
    always["goog:chromeOptions"] = std::move(options);
    Json capabilities = Json::object();
    capabilities["alwaysMatch"] = std::move(always);
    Json body = Json::object();
    body["capabilities"] = std::move(capabilities);
    const Json value = command("POST", "/session", &body);
    if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string()) {
        throw std::runtime_error("Browser driver started no session");
    }
    // Stored only after the checks, so a failed start leaves the earlier state of `has_session`
    // alone.
    session_ = value["sessionId"].get<std::string>();
}

// The protocol counts in milliseconds. A limit above `COMMAND_LIMIT_SECONDS` has no effect, since
// curl gives up on the command first.
void WebDriver::set_page_load_timeout(std::chrono::milliseconds limit) {
    Json body = Json::object();
    body["pageLoad"] = limit.count();
    command("POST", session_path("/timeouts"), &body);
}

void WebDriver::navigate(const std::string& url) {
    Json body = Json::object();
    body["url"] = url;
    command("POST", session_path("/url"), &body);
}

// `arguments` must be a JSON array; its items reach the script as `arguments[0]` and so on.
Json WebDriver::execute_script(const std::string& script, const Json& arguments) {
    Json body = Json::object();
    body["script"] = script;
    body["args"] = arguments;
    return command("POST", session_path("/execute/sync"), &body);
}

Json WebDriver::execute_script(const std::string& script, const WebElement& element) {
    return execute_script(script, Json::array({element_argument(element)}));
}

// No match is not an error: the driver answers with an empty array and the result is empty.
std::vector<WebElement> WebDriver::find_elements(const std::string& css_selector) {
    Json body = Json::object();
    body["using"] = "css selector";
    body["value"] = css_selector;
    const Json value = command("POST", session_path("/elements"), &body);
    if (!value.is_array()) {
        throw std::runtime_error("Browser driver sent no element list");
    }
    std::vector<WebElement> elements;
    for (const Json& reference : value) {
        if (!reference.is_object() || !reference.contains(ELEMENT_KEY) ||
            !reference[ELEMENT_KEY].is_string()) {
            throw std::runtime_error("Browser driver sent an element without a reference");
        }
        elements.push_back({reference[ELEMENT_KEY].get<std::string>()});
    }
    return elements;
}

std::string WebDriver::page_source() {
    const Json value = command("GET", session_path("/source"), nullptr);
    if (!value.is_string()) {
        throw std::runtime_error("Browser driver sent no page source");
    }
    return value.get<std::string>();
}

std::string WebDriver::current_url() {
    const Json value = command("GET", session_path("/url"), nullptr);
    if (!value.is_string()) {
        throw std::runtime_error("Browser driver sent no address");
    }
    return value.get<std::string>();
}

void WebDriver::quit() {
    // Taken before the id is cleared, because `session_path` throws without one. That also makes a
    // second quit throw before it sends anything.
    const std::string path = session_path("");
    // The session is gone whatever the answer: a second quit would only fail again.
    session_.clear();
    command("DELETE", path, nullptr);
}

}  // namespace vornquist
