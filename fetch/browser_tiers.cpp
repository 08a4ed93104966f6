#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "fetch/browser.h"
#include "fetch/fetcher.h"
#include "fetch/http_session.h"
#include "fetch/webdriver.h"

namespace vornquist {

namespace {

using namespace std::chrono_literals;

// The browser's switches, in this order; the driver adds its own defaults.
const std::vector<std::string> BROWSER_SWITCHES = {"--headless=new", "--disable-gpu", "--no-sandbox"};
constexpr auto PAGE_LOAD_LIMIT = 15s;
constexpr int SCROLLS = 5;
constexpr auto SCROLL_PAUSE = 500ms;
constexpr const char* SCROLL_SCRIPT = "window.scrollTo(0, document.body.scrollHeight)";
constexpr const char* COLLAPSED_SELECTOR = "details, [aria-expanded='false']";
constexpr const char* CLICK_SCRIPT = "arguments[0].click()";
// A page cannot make the browser save a file: every download is refused, whatever its size or name.
constexpr int DOWNLOADS_REFUSED = 3;

// When Chromium cannot load an address it shows an error page of its own, and the driver may still call
// the navigation a success. The page's address then starts with "chrome-error:" (the driver's own
// current address may keep the requested one), and its error-code element names the network error.
constexpr const char* ERROR_PAGE_SCRIPT =
    R"(if (!String(location.href).startsWith('chrome-error:')) return null;
var code = document.querySelector('.error-code');
return code ? code.textContent.trim() : '';)";

struct ErrorMeaning {
    std::string_view prefix;
    std::string_view meaning;
};

// Plain words for the network errors a user is most likely to meet; a prefix covers a family.
constexpr ErrorMeaning ERROR_MEANINGS[] = {
    {"ERR_CONNECTION_REFUSED", "connection refused"},
    {"ERR_NAME_NOT_RESOLVED", "unknown host"},
    {"ERR_NAME_RESOLUTION_FAILED", "unknown host"},
    {"ERR_CONNECTION_RESET", "connection reset"},
    {"ERR_CONNECTION_CLOSED", "connection closed"},
    {"ERR_EMPTY_RESPONSE", "empty response"},
    {"ERR_CONNECTION_TIMED_OUT", "connection timed out"},
    {"ERR_TIMED_OUT", "timed out"},
    {"ERR_ADDRESS_UNREACHABLE", "address unreachable"},
    {"ERR_INTERNET_DISCONNECTED", "no network"},
    {"ERR_CERT_", "certificate not trusted"},
    {"ERR_SSL_", "TLS failure"},
    {"ERR_UNSAFE_PORT", "port blocked by the browser"},
    {"ERR_TOO_MANY_REDIRECTS", "too many redirects"},
};

// The cause, when the browser shows its own error page instead of a page; none otherwise.
std::optional<std::string> error_page_cause(WebDriver& browser) {
    const Json code = browser.execute_script(ERROR_PAGE_SCRIPT);
    if (code.is_null()) {
        return std::nullopt;
    }
    std::string cause = code.is_string() ? code.get<std::string>() : std::string();
    if (cause.empty()) {
        return "unknown network error";
    }
    for (const ErrorMeaning& known : ERROR_MEANINGS) {
        if (cause.starts_with(known.prefix)) {
            return "net::" + cause + " (" + std::string(known.meaning) + ")";
        }
    }
    return cause.starts_with("ERR_") ? "net::" + cause : cause;
}

// The HTTP status the current document was served with, from its Navigation Timing entry. A document
// that came over no HTTP (a data: address, say) has status 0, and a browser too old to report it has
// none: either way there is no status to go by.
constexpr const char* DOCUMENT_STATUS_SCRIPT =
    R"(var entry = performance.getEntriesByType('navigation')[0];
var status = entry ? entry.responseStatus : undefined;
return typeof status === 'number' && status > 0 ? status : null;)";

std::optional<long> document_status(WebDriver& browser) {
    const Json status = browser.execute_script(DOCUMENT_STATUS_SCRIPT);
    if (!status.is_number_integer()) {
        return std::nullopt;
    }
    return status.get<long>();
}

// A page the browser could not load, or the server's own page for an error status, is no page: the
// first fails with the network error, the second as the HTTP tiers fail on that status.
void fail_on_error_page(WebDriver& browser) {
    if (const auto cause = error_page_cause(browser)) {
        throw std::runtime_error("Chromium could not load the page: " + *cause);
    }
    if (const auto status = document_status(browser); status && *status >= 400 && *status <= 599) {
        throw HttpStatusError(*status, status_description(*status));
    }
}

}  // namespace

RetrievalResult Fetcher::browser_tier(const std::string& url, const std::string& mode) {
    // Looked up on every call: a browser installed during a run is used from the next page on.
    const auto driver_program = find_program("chromedriver", browser_places.search_path);
    const auto browser_program = find_program("chromium", browser_places.search_path);
    if (!driver_program || !browser_program) {
        throw std::runtime_error("Selenium is not installed");
    }

    const auto deadline = std::chrono::steady_clock::now() + browser_limits.tier;
    // Its destructor ends the driver, the browser and their helpers on every path out of here, also
    // after a quit that did not answer.
    DriverProcess driver(*driver_program, browser_places.temporary_root, browser_limits.driver_start);
    WebDriver browser(driver.address(), {.script = browser_limits.script, .quit = browser_limits.quit});
    browser.set_deadline(deadline, "The browser tier took longer than " + duration_text(browser_limits.tier));
    Json preferences = Json::object();
    preferences["download_restrictions"] = DOWNLOADS_REFUSED;
    browser.new_session(browser_program->string(), BROWSER_SWITCHES, preferences);

    RetrievalResult result;
    try {
        browser.set_timeouts(PAGE_LOAD_LIMIT);
        browser.navigate(url);
        fail_on_error_page(browser);
        if (mode == "scroll" || mode == "expand") {
            for (int scroll = 0; scroll < SCROLLS; ++scroll) {
                browser.execute_script(SCROLL_SCRIPT);
                std::this_thread::sleep_for(SCROLL_PAUSE);
            }
        }
        if (mode == "expand") {
            for (const WebElement& element : browser.find_elements(COLLAPSED_SELECTOR)) {
                try {
                    browser.execute_script(CLICK_SCRIPT, element);
                } catch (const WebDriverTimeout&) {
                    // A page that stopped answering, or the tier's time is up: no click would help.
                    throw;
                } catch (const std::exception&) {
                    // An element that an earlier click removed, for instance: the next one still gets its
                    // click.
                }
            }
            // A click may have navigated to an address that does not load, or to an error status.
            fail_on_error_page(browser);
        }
        result.markup = browser.page_source();
        result.final_url = browser.current_url();
        result.label = "Selenium " + mode;
    } catch (const std::exception&) {
        try {
            browser.quit();
        } catch (const std::exception&) {
            // The failure that ended the steps is the one to report.
        }
        throw;
    }
    browser.quit();
    driver.stop();
    return result;
}

}  // namespace vornquist
