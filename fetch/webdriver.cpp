/*
 * Turns method calls into WebDriver requests with JSON bodies, and the answers back into values or
 * exceptions. Each call that talks to the driver goes through command(), which works out the time
 * limit, sends the request over the one connection and hands the reply to answer_value().
 * new_session() stores the id that session_path() puts into the path of later commands, so those
 * throw before a session starts and after quit(). A deadline from set_deadline() applies to every
 * command sent after it.
 */
#include "fetch/webdriver.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "core/json_reader.h"
#include "net/http_connection.h"

namespace vornquist {

namespace {

// The key under which the protocol passes element references in both directions.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

using Clock = std::chrono::steady_clock;

// Longest wait for one command that has no limit of its own. The driver keeps its own, shorter limits
// (15 s page loads, a minute for a browser start); this one only stops a driver that hangs from holding
// the run. A command may well go quiet for all of those, so there is no bound on each wait for data.
// The largest answer is the page's source, held to the bound of a page of the HTTP tiers.
constexpr auto COMMAND_LIMIT = std::chrono::seconds(120);
// Starting values only: command() replaces the total and may lower the connect limit for each
// request.
constexpr TransferLimits COMMAND_LIMITS{.connect = std::chrono::seconds(10),
                                        .idle = std::chrono::milliseconds(0),
                                        .total = COMMAND_LIMIT,
                                        .max_redirects = 0,
                                        .max_bytes = std::uint64_t{64} << 20};

constexpr const char* LATE_ANSWER = "The browser driver did not answer";

// Drivers append a "(Session info: chrome=…)" line and more to their messages; the first line says it all.
std::string first_line(const std::string& text) {
    // Without a line break, find() gives npos and the whole text is kept. A text that begins with
    // a line break gives an empty string, which answer_value() treats as no message.
    return text.substr(0, text.find('\n'));
}

Json element_argument(const WebElement& element) {
    Json reference = Json::object();
    reference[ELEMENT_KEY] = element.id;
    return reference;
}

}  // namespace

// The shape is checked before the status, so an error page that is not JSON is reported as such,
// with its HTTP status in the text.
Json answer_value(long status, std::string_view body) {
    const std::string not_webdriver =
        "Browser driver sent an answer that is not WebDriver JSON (HTTP " + std::to_string(status) + ")";
    Json answer;
    try {
        answer = read_json(body);
    } catch (const JsonReadError&) {
        throw std::runtime_error(not_webdriver);
    }
    if (!answer.is_object() || !answer.contains("value")) {
        throw std::runtime_error(not_webdriver);
    }
    Json& value = answer["value"];
    // Every failure comes with an error status; a script's own result may well hold an "error" member.
    if (status != 200) {
        std::string message;
        if (value.is_object() && value.contains("message") && value["message"].is_string()) {
            message = first_line(value["message"].get<std::string>());
        }
        // The error code stands in when the message is missing or its first line is empty: a 404
        // with error "no such element" and message "" throws "no such element". With neither, the
        // HTTP status is named.
        if (message.empty() && value.is_object() && value.contains("error") && value["error"].is_string()) {
            message = value["error"].get<std::string>();
        }
        if (message.empty()) {
            message = "Browser driver failed with HTTP " + std::to_string(status);
        }
        throw std::runtime_error(message);
    }
    // The value is a reference into the local answer, so without the move a whole page source
    // would be copied.
    return std::move(value);
}

// An empty array is a valid answer and gives an empty vector, while one malformed entry rejects
// the whole list.
std::vector<WebElement> element_references(const Json& value) {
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

// The address must not end in a slash, because every path appended to it begins with one. The
// proxy is bypassed since the driver listens on a loopback address.
WebDriver::WebDriver(std::string address, WebDriverLimits limits)
    : connection_(ConnectionSettings{.decode_content = false, .bypass_proxy = true}),
      address_(std::move(address)),
      limits_(limits) {}

WebDriver::~WebDriver() = default;

// A later call replaces both the deadline and its message; the default, time_point::max(), stands
// for no deadline.
void WebDriver::set_deadline(Clock::time_point deadline, std::string what) {
    deadline_ = deadline;
    deadline_message_ = std::move(what);
}

Json WebDriver::command(const char* method, const std::string& path, const Json* body,
                        std::chrono::milliseconds limit, const char* late) {
    const auto start = Clock::now();
    bool deadline_first = false;
    if (deadline_ != Clock::time_point::max()) {
        // The cast drops fractions of a millisecond, so 0.4 ms left counts as nothing left and the
        // command fails before anything is sent.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - start);
        if (left <= std::chrono::milliseconds(0)) {
            throw WebDriverTimeout(deadline_message_);
        }
        // With 2.5 s left, a script's 30 s limit becomes 2500 ms, and a timeout then carries the
        // deadline's message instead of the command's own.
        if (left < limit) {
            limit = left;
            deadline_first = true;
        }
    }
    TransferLimits limits = COMMAND_LIMITS;
    limits.total = limit;
    // Connecting may not outlast the command: a limit of 500 ms also cuts the 10 s for connecting
    // to 500 ms.
    limits.connect = std::min(limits.connect, limit);
    HttpRequest request{.method = method,
                        .url = address_ + path,
                        .headers = {{"Content-Type", "application/json; charset=utf-8"}},
                        .limits = limits,
                        .body_name = "page"};
    if (body != nullptr) {
        request.body = body->dump();
    }
    HttpResponse reply;
    try {
        reply = connection_.fetch(request);
    } catch (const TransferError& failure) {
        // The elapsed time, not the kind of failure, tells a timeout from a driver that cannot be
        // reached: a connection refused after 5 ms of a 30 s limit is reported as unreachable.
        if (Clock::now() - start >= limit) {
            throw WebDriverTimeout(deadline_first ? deadline_message_
                                                  : std::string(late) + " within " + duration_text(limit));
        }
        throw std::runtime_error(std::string("Browser driver unreachable: ") + failure.what());
    }
    return answer_value(reply.status, reply.body);
}

// For session "abc", "/url" gives "/session/abc/url", and an empty rest gives the path of the
// session itself, which quit() deletes.
std::string WebDriver::session_path(const std::string& rest) const {
    if (session_.empty()) {
        throw std::runtime_error("No browser session");
    }
    return "/session/" + session_ + rest;
}

bool WebDriver::ready(std::chrono::milliseconds limit) {
    try {
        const Json value = command("GET", "/status", nullptr, limit, LATE_ANSWER);
        // A missing "ready" member counts as not ready.
        return value.is_object() && value.value("ready", false);
    } catch (const std::exception&) {
        return false;
    }
}

void WebDriver::new_session(const std::string& browser, const std::vector<std::string>& switches,
                            const Json& preferences) {
    Json options = Json::object();
    options["binary"] = browser;
    options["args"] = switches;
    options["prefs"] = preferences;
    Json always = Json::object();
    always["browserName"] = "chrome";
    always["unhandledPromptBehavior"] = "dismiss";
    always["goog:chromeOptions"] = std::move(options);
    Json capabilities = Json::object();
    capabilities["alwaysMatch"] = std::move(always);
    Json body = Json::object();
    body["capabilities"] = std::move(capabilities);
    const Json value = command("POST", "/session", &body, COMMAND_LIMIT, LATE_ANSWER);
    // The id is stored only after this check, so a failed start leaves session_ as it was.
    if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string()) {
        throw std::runtime_error("Browser driver started no session");
    }
    session_ = value["sessionId"].get<std::string>();
}

// Both limits are sent in milliseconds. A page load limit should stay below COMMAND_LIMIT, or
// navigate() gives up before the driver can report its own timeout.
void WebDriver::set_timeouts(std::chrono::milliseconds page_load) {
    Json body = Json::object();
    body["pageLoad"] = page_load.count();
    body["script"] = limits_.script.count();
    command("POST", session_path("/timeouts"), &body, COMMAND_LIMIT, LATE_ANSWER);
}

void WebDriver::navigate(const std::string& url) {
    Json body = Json::object();
    body["url"] = url;
    command("POST", session_path("/url"), &body, COMMAND_LIMIT, LATE_ANSWER);
}

Json WebDriver::execute_script(const std::string& script, const Json& arguments) {
    Json body = Json::object();
    body["script"] = script;
    body["args"] = arguments;
    return command("POST", session_path("/execute/sync"), &body, limits_.script,
                   "The page's script did not finish");
}

// The script finds the element as arguments[0].
Json WebDriver::execute_script(const std::string& script, const WebElement& element) {
    return execute_script(script, Json::array({element_argument(element)}));
}

std::vector<WebElement> WebDriver::find_elements(const std::string& css_selector) {
    Json body = Json::object();
    body["using"] = "css selector";
    body["value"] = css_selector;
    return element_references(command("POST", session_path("/elements"), &body, COMMAND_LIMIT, LATE_ANSWER));
}

std::string WebDriver::page_source() {
    const Json value = command("GET", session_path("/source"), nullptr, COMMAND_LIMIT, LATE_ANSWER);
    if (!value.is_string()) {
        throw std::runtime_error("Browser driver sent no page source");
    }
    return value.get<std::string>();
}

std::string WebDriver::current_url() {
    const Json value = command("GET", session_path("/url"), nullptr, COMMAND_LIMIT, LATE_ANSWER);
    if (!value.is_string()) {
        throw std::runtime_error("Browser driver sent no address");
    }
    return value.get<std::string>();
}

void WebDriver::quit() {
    // The path is built before the id is cleared, as session_path() throws without one.
    const std::string path = session_path("");
    // The session is gone whatever the answer: a second quit would only fail again.
    session_.clear();
    command("DELETE", path, nullptr, limits_.quit, "The browser did not quit");
}

}  // namespace vornquist
