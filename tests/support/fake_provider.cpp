/*
 * Answers requests on the server's thread while the test sets replies and reads records on its
 * own, with mutex_ guarding all that the two share. Each request is recorded first, then answered
 * by the handler if one is set, otherwise with the stored status and body. A handler takes
 * precedence over a reply set after it.
 */
#include "tests/support/fake_provider.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace vornquist::testing {

std::string RecordedRequest::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

FakeProvider::FakeProvider(std::string host) : server_(std::move(host)) {
    auto answer = [this](const httplib::Request& request, httplib::Response& response) {
        this->answer(request, response);
    };
    // Both routes are in place before the server starts, so no request can arrive unrouted.
    server_.http().Post(".*", answer);
    server_.http().Get(".*", answer);
    server_.start();
}

void FakeProvider::reply(int status, std::string body, std::string content_type) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
}

void FakeProvider::reply_content(const std::string& content) {
    reply(200, openai_reply(content));
}

void FakeProvider::handle(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void FakeProvider::answer(const httplib::Request& request, httplib::Response& response) {
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    {
        const std::lock_guard lock(mutex_);
        // Recording before answering means that a client holding its answer already finds its
        // request in requests().
        requests_.push_back({request.method, request.target, request.headers, request.body});
        if (!handler_) {
            response.status = status_;
            response.set_content(body_, content_type_.c_str());
            return;
        }
        handler = handler_;
    }
    // Called on a copy with the lock released, so a handler may itself call reply or requests
    // without deadlock, and a slow one does not hold up the test's thread.
    handler(request, response);
}

std::string openai_reply(const std::string& content) {
    return nlohmann::ordered_json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
        .dump();
}

}  // namespace vornquist::testing
