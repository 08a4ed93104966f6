/*
 * Fetches a page by trying tiers in a fixed order until one gives an acceptable result, and spaces
 * out the HTTP requests to each host. Both chains walk a table of member function pointers. The
 * HTTP tiers end in `paced_request`, which waits for the host's turn, sends the request, notes
 * when the answer came and turns the status into a result or an exception; the chains read that
 * exception to choose between the next tier and giving up. The browser tiers take no part in the
 * pacing. The pacing times and the validators pointer are members without a lock, so calls must
 * not overlap.
 */
#include "fetch/fetcher.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "core/constants.h"
#include "core/errors.h"
#include "core/unicode.h"
#include "core/url.h"
#include "fetch/text_decoding.h"

namespace vornquist {

namespace {

using Tier = RetrievalResult (Fetcher::*)(const std::string&);

struct NamedTier {
    std::string_view name;
    Tier run;
};

// The chains' tiers in order; the names appear in log lines and failure notes.
const NamedTier HTTP_TIERS[] = {
    {"requests_normal", &Fetcher::http_plain},
    {"requests_browser_headers", &Fetcher::http_browser_headers},
};

// The order matters beyond preference: `full_chain` gives up on a 404 or 410 at the
// browser-headers tier, which is right only while the plain tier stands before it and the browser
// tiers after it.
const NamedTier ALL_TIERS[] = {
    {"requests_normal", &Fetcher::http_plain},
    {"requests_browser_headers", &Fetcher::http_browser_headers},
    {"selenium_basic", &Fetcher::browser_basic},
    {"selenium_scroll", &Fetcher::browser_scroll},
    {"selenium_expand", &Fetcher::browser_expand},
};

bool is_accepted(const RetrievalResult& result) {
    // Counts code points, not bytes: 199 two-byte letters fill 398 bytes and are still too short.
    return unicode::length(unicode::trim(result.markup)) >= MINIMUM_PAGE_LENGTH;
}

// A page the server calls missing or gone, which a browser would only show as the server's error page.
bool is_gone(long status) {
    return status == 404 || status == 410;
}

std::string with_blanks(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '_') {
            c = ' ';
        }
    }
    return out;
}

}  // namespace

Fetcher::Fetcher(LogSink log) : log_(std::move(log)), session_(std::make_unique<HttpSession>()) {}

Fetcher::~Fetcher() = default;

HttpSession& Fetcher::session() {
    return *session_;
}

bool Fetcher::claim_download_name(const std::string& file_name, const std::string& url) {
    // `try_emplace` leaves an existing entry alone and returns it, so one comparison covers every
    // case: a new name holds the address just stored, a repeated address matches, and another
    // address gets false while the first keeps the name.
    return download_names_.try_emplace(file_name, url).first->second == url;
}

HttpHeaders Validators::headers() const {
    HttpHeaders conditional;
    if (!etag.empty()) {
        conditional.emplace_back("If-None-Match", etag);
    }
    if (!last_modified.empty()) {
        conditional.emplace_back("If-Modified-Since", last_modified);
    }
    return conditional;
}

RetrievalResult Fetcher::paced_request(const std::string& url, HttpHeaders headers,
                                       const std::string& label) {
    // Set only during the `get` that takes validators; `fast_get` and tiers called directly send
    // unconditional requests.
    if (validators_ != nullptr) {
        const HttpHeaders conditional = validators_->headers();
        headers.insert(headers.end(), conditional.begin(), conditional.end());
    }
    // Pace per authority as written, so a port or a capitalised host is a host of its own.
    const std::string host = split_url(url).authority.value_or(std::string());
    wait_for_turn(host);
    // A request that got no response at all throws here and leaves the host's time as it was.
    const HttpResponse response = session_->get(url, headers, page_limits);
    // Noted before the status checks, because those throw: after a 500 the next HTTP tier must
    // still wait out the interval.
    answered(host);
    // Must come before the general 4xx check; as an HttpStatusError, a 429 would let the chains go
    // on to the next tier.
    if (response.status == 429) {
        throw RateLimitedError();
    }
    if (response.status >= 400 && response.status <= 599) {
        throw HttpStatusError(response.status, status_description(response.status));
    }
    if (response.status == 304) {
        if (validators_ == nullptr) {
            throw not_modified_without_validators();
        }
        return {{}, response.final_url, label, response.etag, response.last_modified, true};
    }
    return {decode_body(response.body, response.content_type), response.final_url, label, response.etag,
            response.last_modified};
}

void Fetcher::wait_for_turn(const std::string& host) const {
    const auto last = last_request_.find(host);
    if (last == last_request_.end()) {
        return;
    }
    std::chrono::duration<double> interval = minimum_interval;
    if (const auto asked = host_intervals_.find(host); asked != host_intervals_.end()) {
        interval = std::max(interval, asked->second);
    }
    // With an interval of 1.5 s and an answer 0.4 s ago, 1.1 s remain; after 2 s the result is
    // negative and the request goes out at once.
    const auto wait = interval - (std::chrono::steady_clock::now() - last->second);
    if (wait > wait.zero()) {
        // Rounded up, so that the conversion from fractional seconds never cuts the wait short.
        std::this_thread::sleep_for(std::chrono::ceil<std::chrono::nanoseconds>(wait));
    }
}

void Fetcher::answered(const std::string& host) {
    // The interval runs from the arrival of any answer, error statuses included.
    last_request_[host] = std::chrono::steady_clock::now();
}

void Fetcher::pace_host(const std::string& authority, std::chrono::duration<double> interval) {
    // A later call replaces the earlier interval. One below `minimum_interval` has no effect, as
    // `wait_for_turn` takes the larger of the two.
    host_intervals_[authority] = interval;
}

HttpResponse Fetcher::site_file(const std::string& url, const TransferLimits& limits,
                                const std::function<void(std::string_view)>& receive) {
    const std::string host = split_url(url).authority.value_or(std::string());
    wait_for_turn(host);
    try {
        HttpResponse response = session_->get_streamed(
            url, {{"User-Agent", std::string(USER_AGENT)}}, limits,
            [](long status) { return status >= 200 && status <= 299; }, receive);
        answered(host);
        return response;
    } catch (const TransferError&) {
        // The host's time stays as it was, as when a page request throws in `paced_request`.
        throw;
    } catch (...) {
        // The receiver ended a transfer that had an answer.
        answered(host);
        throw;
    }
}

RetrievalResult Fetcher::http_plain(const std::string& url) {
    return paced_request(url, {{"User-Agent", std::string(USER_AGENT)}}, "Requests");
}

RetrievalResult Fetcher::http_browser_headers(const std::string& url) {
    return paced_request(url,
                    {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124 Safari/537.36"},
                     {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}},
                    "Requests browser headers");
}

RetrievalResult Fetcher::browser_basic(const std::string& url) {
    return browser_tier(url, "basic");
}

RetrievalResult Fetcher::browser_scroll(const std::string& url) {
    return browser_tier(url, "scroll");
}

RetrievalResult Fetcher::browser_expand(const std::string& url) {
    // This mode also scrolls, before it clicks the collapsed elements.
    return browser_tier(url, "expand");
}

RetrievalResult Fetcher::fast_get(const std::string& url) {
    for (const NamedTier& tier : HTTP_TIERS) {
        try {
            RetrievalResult result = (this->*tier.run)(url);
            // A short page is no error here; the loop simply moves on to the next tier.
            if (is_accepted(result)) {
                return result;
            }
        } catch (const RateLimitedError&) {
            throw;
        } catch (const std::exception&) {
            // Any other failure only means the next tier gets its turn.
        }
    }
    throw std::runtime_error("Fast fetch failed");
}

RetrievalResult Fetcher::get(const std::string& url) {
    return full_chain(url);
}

RetrievalResult Fetcher::get(const std::string& url, const Validators& validators) {
    // Without this branch a 304 to a request that carried no conditional headers would pass as
    // `not_modified`.
    if (validators.empty()) {
        return full_chain(url);
    }
    // Points at the caller's object, so it is cleared on both ways out; left set, it would dangle
    // and make later requests conditional.
    validators_ = &validators;
    try {
        RetrievalResult result = full_chain(url);
        validators_ = nullptr;
        return result;
    } catch (...) {
        validators_ = nullptr;
        throw;
    }
}

RetrievalResult Fetcher::full_chain(const std::string& url) {
    std::string notes;
    const auto note = [&notes](const std::string& text) {
        if (!notes.empty()) {
            notes += " | ";
        }
        notes += text;
    };
    for (const NamedTier& tier : ALL_TIERS) {
        // Stands outside the `try`, so that the handlers below cannot turn the stop into a note
        // and carry on.
        if (stop_signal && stop_signal->is_set()) {
            throw StoppedError();
        }
        const std::string name(tier.name);
        if (log_) {
            log_("Trying " + with_blanks(name) + ": " + url);
        }
        try {
            RetrievalResult result = (this->*tier.run)(url);
            // `not_modified` needs its own test, since a 304 carries no markup and would count as
            // a short page.
            if (result.not_modified || is_accepted(result)) {
                return result;
            }
            note(name + " returned short page");
        } catch (const RateLimitedError& error) {
            if (log_) {
                log_(std::string("Site rate-limited; skipping browser fallbacks: ") + error.what());
            }
            throw;
        } catch (const HttpStatusError& error) {
            // Both HTTP tiers asked by now; a browser would only deliver the error page as the page's
            // text, and a dead link would start a browser each time.
            if (tier.run == &Fetcher::http_browser_headers && is_gone(error.status())) {
                // The same status from the plain tier is only noted, as the server may answer the
                // browser headers differently.
                throw;
            }
            note(name + ": " + error.what());
        } catch (const std::exception& error) {
            note(name + ": " + error.what());
        }
    }
    // Reached only after every tier has left a note, joined like "requests_normal returned short
    // page | requests_browser_headers returned short page".
    throw std::runtime_error("All retrieval methods failed: " + notes);
}

}  // namespace vornquist
