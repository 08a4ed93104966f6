#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

#include "core/constants.h"
#include "core/run.h"
#include "tests/support/loopback_server.h"

namespace vornquist::testing {

// The mapper's phase banner: a rule, the heading, a rule.
inline const std::string RULE(41, '=');
inline const std::vector<std::string> BANNER = {RULE, "PHASE 1: MAPPING WEBSITE SITEMAP", RULE};

// A page the fast chain accepts: a title, the given link markup and enough text to pass 200 characters.
inline std::string html_page(const std::string& title, const std::string& links = {}) {
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><nav>" + links +
           "</nav><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
           "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
           "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.</p></body></html>";
}

inline std::string a(const std::string& href) {
    return "<a href=\"" + href + "\">link</a>";
}

// A loopback site whose routes may be added after it has started (links often need its port), and
// which counts the requests for every path.
class Site {
public:
    explicit Site(std::string host = "127.0.0.1") : server_(std::move(host)) {
        server_.http().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                ++hits_[request.path];
                const auto found = routes_.find(request.path);
                if (found == routes_.end()) {
                    response.status = 404;
                    return;
                }
                handler = found->second;
            }
            handler(request, response);
        });
        // Without this the server's separate header and body writes wait on delayed acknowledgements.
        server_.http().set_tcp_nodelay(true);
        server_.start();
    }

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    void route(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(handler);
    }
    void page(const std::string& path, const std::string& body) {
        route(path, [body](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "text/html; charset=utf-8");
        });
    }
    void status(const std::string& path, int status) {
        route(path, [status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content("<p>no</p>", "text/html");
        });
    }
    void redirect(const std::string& path, const std::string& target) {
        route(path, [target](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(target, 302);
        });
    }

    int hits(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = hits_.find(path);
        return found == hits_.end() ? 0 : found->second;
    }
    std::string url(const std::string& path = "/") const { return server_.url(path); }
    std::string authority() const { return server_.authority(); }
    int port() const { return server_.port(); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, int> hits_;
    LoopbackServer server_;  // last, so it stops before the routes go
};

// The ten categories in order, the given ones filled in.
inline CategoryMap category_map(const std::map<std::string, std::vector<std::string>>& filled) {
    CategoryMap map;
    for (const std::string_view name : CATEGORIES) {
        const auto found = filled.find(std::string(name));
        map.emplace_back(std::string(name),
                         found == filled.end() ? std::vector<std::string>{} : found->second);
    }
    return map;
}

inline std::vector<std::string> banner_and(const std::vector<std::string>& lines) {
    std::vector<std::string> all = BANNER;
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

inline std::string page_line(int count, const std::string& url) {
    return "[SITEMAP] Discovered Page " + std::to_string(count) + ": " + url;
}

}  // namespace vornquist::testing
