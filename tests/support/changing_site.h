#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "tests/support/site.h"

namespace vornquist::testing {

// A loopback site whose pages change between runs: each page is served with or without validators
// (ETag and Last-Modified), and a request whose If-None-Match still matches is answered 304. Counts
// the full answers and the 304s. Addresses carry user information of their own ("p{n}@"), so that
// pacing never slows a test down.
class ChangingSite {
public:
    // A page of about 400 characters whose title and text say `words`, under a menu.
    static std::string body(const std::string& words) {
        std::string text = words + ". ";
        while (text.size() < 400) {
            text += "Every widget ships with a guide and a spare part. ";
        }
        return "<html><head><title>" + words + "</title></head><body><nav><a href=\"/\">Home</a> " +
               "<a href=\"/about\">About us</a></nav><main><p>" + text + "</p></main></body></html>";
    }

    // Serves `path` with `words`; `validators` says whether it sends ETag and Last-Modified.
    void page(const std::string& path, const std::string& words, bool validators) {
        const std::string html = body(words);
        const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(html)) + "\"";
        site_.route(path, [this, html, etag, validators, path](const httplib::Request& request,
                                                               httplib::Response& response) {
            if (before_ && !before_(path)) {
                response.status = 503;
                return;
            }
            if (const int status = failing_.load(); status != 0) {
                // A server's error page, long enough to pass for a page.
                response.status = status;
                response.set_content(body("Error " + std::to_string(status) + " The service is unavailable"),
                                     "text/html; charset=utf-8");
                return;
            }
            if (validators && request.get_header_value("If-None-Match") == etag) {
                ++not_modified_;
                response.status = 304;
                return;
            }
            ++full_;
            if (validators) {
                response.set_header("ETag", etag);
                response.set_header("Last-Modified", "Mon, 01 Dec 2025 10:00:00 GMT");
            }
            response.set_content(html, "text/html; charset=utf-8");
        });
    }
    // Every page answers `status`, with an error page, from now on; 0 ends that.
    void fail_every_page(int status) { failing_ = status; }
    // `path` answers 404 from now on.
    void remove(const std::string& path) { site_.status(path, 404); }

    // "http://p{n}@127.0.0.1:{port}{path}" with n = `n`.
    std::string url(int n, const std::string& path) const {
        return "http://p" + std::to_string(n) + "@" + site_.authority() + path;
    }
    // Runs on the server's thread before each page is answered; when it returns false, the page is
    // answered 503 and not counted.
    void before_each(std::function<bool(const std::string& path)> hook) { before_ = std::move(hook); }

    int full_answers() const { return full_; }
    int not_modified_answers() const { return not_modified_; }
    int hits(const std::string& path) const { return site_.hits(path); }
    void reset_counts() {
        full_ = 0;
        not_modified_ = 0;
    }
    Site& site() { return site_; }

private:
    std::atomic<int> full_{0};
    std::atomic<int> not_modified_{0};
    std::atomic<int> failing_{0};
    std::function<bool(const std::string&)> before_;
    Site site_;  // last, so it stops before the rest goes
};

}  // namespace vornquist::testing
