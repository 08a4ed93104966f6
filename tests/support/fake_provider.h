#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "tests/support/loopback_server.h"

namespace vornquist::testing {

// One request as the fake provider saw it.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query, as sent
    httplib::Headers headers;
    std::string body;

    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
    // The value of header `name` (names compare without regard to case), or empty text.
    std::string header(const std::string& name) const;
};

// A chat provider on a loopback address: answers every POST and GET on any path with the reply set
// last, and records each request. Thread-safe: the client under test runs on the test's thread, the
// server on its own.
class FakeProvider {
public:
    explicit FakeProvider(std::string host = "127.0.0.1");

    // The answer to every request from now on.
    void reply(int status, std::string body, std::string content_type = "application/json");
    // A successful answer in the OpenAI-style layout whose message content is `content`.
    void reply_content(const std::string& content);
    // Hands each request to `handler` instead (after recording it).
    void handle(std::function<void(const httplib::Request&, httplib::Response&)> handler);

    std::vector<RecordedRequest> requests() const;
    std::string url(const std::string& path) const { return server_.url(path); }
    const LoopbackServer& server() const { return server_; }

private:
    void answer(const httplib::Request& request, httplib::Response& response);

    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    int status_ = 200;
    std::string body_ = "{}";
    std::string content_type_ = "application/json";
    std::function<void(const httplib::Request&, httplib::Response&)> handler_;
    LoopbackServer server_;  // last: stopped first, while the members its handlers use still live
};

// {"choices":[{"message":{"content": content}}]}
std::string openai_reply(const std::string& content);

}  // namespace vornquist::testing
