#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "net/http_connection.h"
#include "net/idle_watch.h"

namespace vornquist {

// A command that did not finish within its time limit, or after the client's deadline had passed. The
// browser behind it is busy for good (a script that never yields, say), so callers stop asking it.
class WebDriverTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The limits of the commands that have their own (see WebDriver).
struct WebDriverLimits {
    std::chrono::milliseconds script{std::chrono::seconds(30)};
    std::chrono::milliseconds quit{std::chrono::seconds(5)};
};

// A reference to an element of the current page, as the driver hands it out.
struct WebElement {
    std::string id;
};

// What the driver answered to a command: the "value" of its JSON answer when `status` is 200. Any other
// status throws std::runtime_error with the first line of the driver's message (or its error code); an
// answer that is not a JSON object with a "value" throws as well.
Json answer_value(long status, std::string_view body);

// The element references of the value of a "find elements" command; anything else throws.
std::vector<WebElement> element_references(const Json& value);

// A small client of the W3C WebDriver protocol, enough to drive one headless browser session through a
// chromedriver listening on a loopback address: start a session with command-line switches, load a page,
// run scripts, find elements and read the page back. Every command that the driver refuses throws
// std::runtime_error with the first line of the driver's own message ("timeout: Timed out receiving
// message from renderer: 14.919"); a driver that cannot be reached throws curl's description of the cause.
// Each command waits at most 120 s for its answer, a script 30 s, a quit 5 s, and none beyond the
// deadline, if one is set; a command cut short throws WebDriverTimeout. An answer larger than 64 MiB
// throws "The page is larger than 64 MiB".
class WebDriver {
public:
    // `address` is the driver's base address, "http://127.0.0.1:{port}".
    explicit WebDriver(std::string address, WebDriverLimits limits = {});
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // No command runs past `deadline`: one that would is cut short, one that starts after it fails at
    // once, both with WebDriverTimeout naming `what` ("The browser tier took longer than 120 seconds").
    void set_deadline(std::chrono::steady_clock::time_point deadline, std::string what);

    // Whether the driver answers within `limit` and is ready to start a session; never throws.
    bool ready(std::chrono::milliseconds limit);

    // Starts a Chrome session with `browser` as the browser program, `switches` as its command-line
    // switches, in this order, and `preferences` as the browser's profile preferences. Dialogs that a
    // page opens (alert, confirm, prompt) are dismissed, so they never block a command.
    void new_session(const std::string& browser, const std::vector<std::string>& switches,
                     const Json& preferences);
    bool has_session() const { return !session_.empty(); }

    // The page-load limit, and the driver's own limit for scripts (the client's script limit).
    void set_timeouts(std::chrono::milliseconds page_load);
    // Returns once the page has loaded.
    void navigate(const std::string& url);
    // Runs `script` as the body of a function called with `arguments`; returns what it returns.
    Json execute_script(const std::string& script, const Json& arguments = Json::array());
    Json execute_script(const std::string& script, const WebElement& element);
    std::vector<WebElement> find_elements(const std::string& css_selector);
    std::string page_source();
    std::string current_url();
    // Ends the session, and with it the browser.
    void quit();

private:
    // `late` begins the message of a command cut short by `limit`: "{late} within 30 seconds".
    Json command(const char* method, const std::string& path, const Json* body,
                 std::chrono::milliseconds limit, const char* late);
    std::string session_path(const std::string& rest) const;

    HttpConnection connection_;
    std::string address_;
    WebDriverLimits limits_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::string deadline_message_;
    std::string session_;
};

}  // namespace vornquist
