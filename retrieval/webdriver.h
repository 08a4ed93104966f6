#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/http_connection.h"

namespace vornquist {

// A reference to an element of the current page, as the driver hands it out.
struct WebElement {
    std::string id;
};

// A small client of the W3C WebDriver protocol, enough to drive one headless browser session through a
// chromedriver listening on a loopback address: start a session with command-line switches, load a page,
// run scripts, find elements and read the page back. Every command that the driver refuses throws
// std::runtime_error with the first line of the driver's own message ("timeout: Timed out receiving
// message from renderer: 14.919"); a driver that cannot be reached throws curl's description of the cause.
class WebDriver {
public:
    // `address` is the driver's base address, "http://127.0.0.1:{port}".
    explicit WebDriver(std::string address);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Whether the driver answers and is ready to start a session; never throws.
    bool ready();

    // Starts a Chrome session with `browser` as the browser program and `switches` as its command-line
    // switches, in this order.
    void new_session(const std::string& browser, const std::vector<std::string>& switches);
    bool has_session() const { return !session_.empty(); }

    void set_page_load_timeout(std::chrono::milliseconds limit);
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
    Json command(const char* method, const std::string& path, const Json* body);
    std::string session_path(const std::string& rest) const;

    HttpConnection connection_;
    std::string address_;
    std::string session_;
};

}  // namespace vornquist
