#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log_sink.h"
#include "core/stop_signal.h"
#include "fetch/browser.h"
#include "fetch/http_session.h"

namespace vornquist {

// What every retrieval tier delivers: the markup as UTF-8 text, the address after redirects and the
// tier's label ("Requests", "Selenium basic", ...).
struct RetrievalResult {
    std::string markup;
    std::string final_url;
    std::string label;
    // What the HTTP tiers were served with; the browser tiers leave them empty.
    std::string etag;
    std::string last_modified;
    // The server answered a conditional request with 304: nothing new, and no markup.
    bool not_modified = false;
};

// What an earlier fetch of an address was served with. Given to the HTTP tiers, they ask the server
// for the page only if it has changed since (If-None-Match, If-Modified-Since); empty ones are not sent.
struct Validators {
    std::string etag;
    std::string last_modified;

    bool empty() const { return etag.empty() && last_modified.empty(); }
    // The conditional headers for these validators.
    HttpHeaders headers() const;
};

// Retrieves pages for one run through an ordered chain of tiers: two paced HTTP tiers, then three
// browser tiers. One fetcher serves every stage of a run, so its pacing times and its session's
// cookies and connections carry over from stage to stage. Used on the worker thread only.
class Fetcher {
public:
    explicit Fetcher(LogSink log);
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // The fast chain (the two HTTP tiers, silently). Throws RateLimitedError, or "Fast fetch failed".
    RetrievalResult fast_get(const std::string& url);

    // The full chain (all five tiers, with a log line per try). Throws RateLimitedError; StoppedError
    // when `stop_signal` is set before a tier starts; HttpStatusError when the second HTTP tier gets 404
    // or 410, without trying the browser tiers; or "All retrieval methods failed: {notes}".
    RetrievalResult get(const std::string& url);
    // The full chain as a conditional request: a 304 from an HTTP tier ends it at once with
    // `not_modified` set. The browser tiers cannot ask; a page that falls to them comes back whole.
    RetrievalResult get(const std::string& url, const Validators& validators);

    RetrievalResult http_plain(const std::string& url);
    RetrievalResult http_browser_headers(const std::string& url);
    RetrievalResult browser_basic(const std::string& url);
    RetrievalResult browser_scroll(const std::string& url);
    RetrievalResult browser_expand(const std::string& url);

    // A file a site keeps for crawlers (robots.txt, a sitemap), asked for as the first HTTP tier asks
    // for a page and paced with it, within `limits`. The body goes to `receive` piece by piece, and
    // only for a status below 300; the response tells the status and where the redirects led. Throws
    // TransferError when no response came, and whatever `receive` throws.
    HttpResponse site_file(const std::string& url, const TransferLimits& limits,
                           const std::function<void(std::string_view piece)>& receive);

    // Paces the requests to `authority` (as written in addresses) at least `interval` apart, when that
    // is longer than `minimum_interval`: what a site's robots.txt asks for with Crawl-delay.
    void pace_host(const std::string& authority, std::chrono::duration<double> interval);

    // The unpaced client for document and image downloads; it shares cookies and connections with
    // the tiers.
    HttpSession& session();

    // The least time between the arrival of one paced response from a host and the next paced
    // request to it.
    std::chrono::duration<double> minimum_interval{1.5};

    // Where the browser tiers find chromedriver and chromium, and where each browser's temporary folder
    // goes; tests point these elsewhere.
    BrowserPlaces browser_places = default_browser_places();
    // The time limits of each browser tier call.
    BrowserLimits browser_limits;
    // The run's Stop, looked at before each tier of the full chain, so that a Stop during a slow tier
    // does not wait for the browser tiers after it; none outside a run.
    std::shared_ptr<const StopSignal> stop_signal;

    // The bounds of every page request of the two HTTP tiers: 15 s to connect, 15 s for each wait for
    // data, 120 s for the whole request and 64 MiB of markup, so that no site can hold a run or the
    // machine's memory.
    TransferLimits page_limits;

    // The bounds of a document download: the same waits, but 4 GiB and 60 minutes for the whole file,
    // which a real document never reaches.
    TransferLimits download_limits{.total = std::chrono::minutes(60), .max_bytes = std::uint64_t{4} << 30};

    // Records that this run writes the document at `url` into downloads/ under this name; false when a
    // download of another address in this run already holds the name. Two documents of one run thus
    // never share a file, while the same address fetched again, and a file left there by an earlier run
    // (another fetcher), are replaced.
    bool claim_download_name(const std::string& file_name, const std::string& url);

private:
    RetrievalResult paced_request(const std::string& url, HttpHeaders headers, const std::string& label);
    // Waits until `host` may be asked again; `answered` starts its next interval.
    void wait_for_turn(const std::string& host) const;
    void answered(const std::string& host);
    RetrievalResult full_chain(const std::string& url);
    // The three browser tiers: one fresh chromedriver and Chromium per call, ended before it returns.
    RetrievalResult browser_tier(const std::string& url, const std::string& mode);

    LogSink log_;
    std::unique_ptr<HttpSession> session_;
    // Per authority exactly as written, so a port or a capitalised host is a host of its own.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_request_;
    // Hosts that asked for a longer interval than `minimum_interval`.
    std::unordered_map<std::string, std::chrono::duration<double>> host_intervals_;
    // The validators of the request under way in the full chain, or none.
    const Validators* validators_ = nullptr;
    // Each download file name of this run, with the address whose document it holds.
    std::unordered_map<std::string, std::string> download_names_;
};

// A result is accepted when its markup, trimmed, has at least this many code points.
inline constexpr std::size_t MINIMUM_PAGE_LENGTH = 200;

}  // namespace vornquist
