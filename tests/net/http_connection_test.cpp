// The connection against loopback servers: the size bound of the body sink, the idle watch, addresses
// that are never sent, and what goes on the wire for each kind of request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_connection.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/recording.h"

namespace vornquist {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::failure_of;
using testing::HostileServer;
using testing::LoopbackServer;

// Widened to 64 bits before the shift, so multiples such as 3 * MiB (3,145,728) are computed in 64
// bits as well.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sets the size bound alone and leaves the other limits at their defaults. Zero stands for no
// bound, which the 3 MiB case below relies on.
TransferLimits bounded_to(std::uint64_t max_bytes) {
    return TransferLimits{.max_bytes = max_bytes};
}

// Serves /size/{n}: n bytes of "x".
void serve_sizes(LoopbackServer& server) {
    server.http().Get(R"(/size/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "text/plain");
    });
}

// Makes each request twice on one HttpConnection, first collected by fetch and then handed out in
// pieces by stream. Both must keep the same bound and fail with the same message, and a transfer
// stopped at its bound must leave the connection usable for the next one.
TEST(HttpConnection, TheBodyStopsAtItsBoundWhetherHeldOrStreamed) {
    LoopbackServer server;
    serve_sizes(server);
    server.start();
    HostileServer hostile;
    struct Case {
        std::string name;
        std::string url;
        std::uint64_t max_bytes;
        std::string body_name;
        std::string failure;  // empty when the whole body must arrive
        std::size_t size;     // of the whole body, when it arrives
    };
    // The bound is inclusive: 1000 bytes pass a bound of 1000 and 1001 do not. `body_name`
    // supplies the noun of the message, and the bound reads as "1 MiB" for 1,048,576 but as "1000
    // bytes" for 1000.
    const std::vector<Case> cases = {
        {"a body exactly at the bound", server.url("/size/1000"), 1000, "body", "", 1000},
        {"one byte beyond the bound", server.url("/size/1001"), 1000, "body",
         "The body is larger than 1000 bytes", 0},
        {"no bound", server.url("/size/3145728"), 0, "body", "", 3 * MiB},
        {"a gzip bomb, counted after decoding", hostile.url("/bomb/page.html"), MiB, "page",
         "The page is larger than 1 MiB", 0},
        {"a chunked body that never ends", hostile.endless_chunked_url("/report.pdf"), 2 * MiB, "file",
         "The file is larger than 2 MiB", 0},
    };
    HttpConnection connection(ConnectionSettings{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest request{.url = c.url, .limits = bounded_to(c.max_bytes), .body_name = c.body_name};
        std::uint64_t streamed = 0;
        const auto count = [&streamed](std::string_view piece) { streamed += piece.size(); };
        if (c.failure.empty()) {
            EXPECT_EQ(connection.fetch(request).body.size(), c.size);
            EXPECT_EQ(connection.stream(request, nullptr, count).status, 200);
            EXPECT_EQ(streamed, c.size);
        } else {
            EXPECT_EQ(failure_of([&] { connection.fetch(request); }), c.failure);
            EXPECT_EQ(failure_of([&] { connection.stream(request, nullptr, count); }), c.failure);
            // Nothing beyond the bound was handed over.
            EXPECT_LE(streamed, c.max_bytes);
        }
    }
}

// A rejected status is an answer, not a failure: stream returns it as usual while the receiver
// gets no bytes.
TEST(HttpConnection, StreamedBodiesGoNowhereForARejectedStatusAndReceiverFailuresPassUnchanged) {
    LoopbackServer server;
    serve_sizes(server);
    server.http().Get("/gone", [](const httplib::Request&, httplib::Response& response) {
        response.status = 410;
        response.set_content(std::string(5000, 'g'), "text/plain");
    });
    server.start();
    HttpConnection connection(ConnectionSettings{});
    std::string received;
    const auto keep = [&received](std::string_view piece) { received.append(piece); };
    const auto only_200 = [](long status) { return status == 200; };

    const HttpResponse gone = connection.stream({.url = server.url("/gone")}, only_200, keep);
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(received, "");
    // The same connection and the same string again: exactly 20 bytes show that nothing of the 410
    // answer was handed over late.
    EXPECT_EQ(connection.stream({.url = server.url("/size/20")}, only_200, keep).status, 200);
    EXPECT_EQ(received, std::string(20, 'x'));

    // The receiver's own failure keeps its type and message.
    const auto full_disk = [](std::string_view) { throw std::length_error("File too large"); };
    // EXPECT_THROW looks at the type only, so the inner handler compares the message and throws
    // again. Without that second throw the outer check would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                connection.stream({.url = server.url("/size/20")}, only_200, full_disk);
            } catch (const std::length_error& failure) {
                EXPECT_STREQ(failure.what(), "File too large");
                throw;
            }
        },
        std::length_error);
}

// A predicate that answers true once `delay` has passed since it was first asked.
std::function<bool()> true_after(std::chrono::milliseconds delay) {
    // The starting time sits behind a shared pointer because the predicate is copied along with
    // its request into the list of cases; all copies then count from the same first call. With a
    // delay of 500 ms that first call sets the time and answers false.
    return [delay, first = std::make_shared<std::optional<Clock::time_point>>()] {
        if (!*first) {
            *first = Clock::now();
        }
        return Clock::now() - **first > delay;
    };
}

// Tells the idle limit from the limit on the whole transfer. Each case checks the message and the
// time taken, so a right message that comes too late fails as well.
TEST(HttpConnection, EveryWaitForDataIsBoundedButASteadyTrickleGetsThrough) {
    HostileServer hostile;
    LoopbackServer server;
    server.http().Post("/slow-answer", [](const httplib::Request&, httplib::Response& response) {
        // Longer than the 3.5 seconds that a failing case may take at most, so a fetch that merely
        // waits for this answer misses its time bound.
        std::this_thread::sleep_for(4s);
        response.set_content("late", "text/plain");
    });
    server.start();
    struct Case {
        std::string name;
        HttpRequest request;
        std::string failure;  // empty when the transfer must succeed
        double max_seconds;
    };
    // The 60 seconds for the whole transfer lie far beyond each case's `max_seconds`, so only the
    // idle limit can end these transfers in time.
    const TransferLimits one_second_idle{.idle = 1s, .total = 60s};
    // The trickle sends 10 pieces 400 ms apart: about 4 seconds in all, yet no planned gap reaches
    // the idle limit of 1 second. The delay of true_after(500ms) starts at its first call and not
    // here, so the cases before it use up none of it. The last message stops at "after 1" because
    // the milliseconds vary; 1500 to 1999 all begin with 1.
    const std::vector<Case> cases = {
        {"silence in the middle of the body",
         {.url = hostile.url("/stall/page?bytes=3000"), .limits = one_second_idle},
         "Timeout was reached (No data arrived for 1 second)",
         3.5},
        {"silence after a request body went out",
         {.method = "POST",
          .url = server.url("/slow-answer"),
          .body = std::string(1000, 'b'),
          .limits = one_second_idle},
         "Timeout was reached (No data arrived for 1 second)",
         3.5},
        {"a byte every 400 ms for 4 seconds",
         {.url = hostile.url("/drip/page?every=400&pieces=10"), .limits = one_second_idle},
         "",
         10},
        {"stopped while the server is silent",
         {.method = "POST",
          .url = server.url("/slow-answer"),
          .body = "b",
          .limits = {.idle = 0ms, .total = 60s},
          .cancelled = true_after(500ms)},
         "Operation was aborted by an application callback (stopped)",
         2.5},
        {"no idle bound: only the whole transfer's",
         {.method = "POST",
          .url = server.url("/slow-answer"),
          .body = "b",
          .limits = {.idle = 0ms, .total = 1500ms}},
         "Timeout was reached (Operation timed out after 1",
         3.5},
    };
    HttpConnection connection(ConnectionSettings{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point start = Clock::now();
        if (c.failure.empty()) {
            // The trickle is the only case that must succeed, and 160 bytes is its whole body.
            // Taking more than 3 seconds shows that the transfer outlasted the idle limit of 1
            // second.
            EXPECT_EQ(connection.fetch(c.request).body.size(), 160u);
            EXPECT_GT(seconds_since(start), 3.0);
        } else {
            const std::string message = failure_of([&] { connection.fetch(c.request); });
            EXPECT_EQ(message.substr(0, c.failure.size()), c.failure) << message;
        }
        EXPECT_LT(seconds_since(start), c.max_seconds);
    }
}

TEST(HttpConnection, AddressesThatAreNeverSentFailWithTheirCause) {
    struct Case {
        std::string name;
        std::string url;
        std::string failure;
        bool transfer_error;  // a TransferError, rather than a refused option
    };
    const std::vector<Case> cases = {
        {"no scheme", "127.0.0.1:9/",
         "URL using bad/illegal format or missing URL (the address has no scheme)", true},
        {"empty", "", "URL using bad/illegal format or missing URL (the address has no scheme)", true},
        {"NUL inside the host", "http://exa" + std::string(1, '\0') + "mple.invalid/",
         "URL using bad/illegal format or missing URL (the address holds a NUL character)", true},
        {"a scheme other than http and https", "file:///etc/hostname", "Unsupported protocol", true},
        {"longer than curl takes", "http://127.0.0.1/" + std::string(9'000'000, 'a'),
         "A libcurl function was given a bad argument (while setting URL)", false},
        {"refused", testing::refused_url("/"),
         "Couldn't connect to server (Failed to connect to 127.0.0.1 port", true},
    };
    HttpConnection connection(ConnectionSettings{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            connection.fetch({.url = c.url});
            ADD_FAILURE() << "nothing thrown";
        } catch (const TransferError& failure) {
            // This handler stands first, so an exception that fits both types counts as a
            // TransferError; the one below gets only what is left.
            EXPECT_TRUE(c.transfer_error);
            EXPECT_EQ(std::string(failure.what()).substr(0, c.failure.size()), c.failure) << failure.what();
        } catch (const std::runtime_error& failure) {
            EXPECT_FALSE(c.transfer_error);
            EXPECT_EQ(std::string(failure.what()), c.failure);
        }
    }
}

TEST(HttpConnection, RequestsGoOutAsTheSettingsSay) {
    LoopbackServer server;
    server.http().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "/landed");
        response.set_header("Set-Cookie", "visited=yes; Path=/");
    });
    // Answers with what it received: method, the headers in question and the size of the body.
    const auto echo = [](const httplib::Request& request, httplib::Response& response) {
        // A header that did not arrive gives an empty value, so "expect=" followed by a space
        // means that no Expect header was sent.
        const std::string seen =
            request.method + " " + request.path + " expect=" + request.get_header_value("Expect") +
            " kind=" + request.get_header_value("X-Kind") + " cookie=" + request.get_header_value("Cookie") +
            " body=" + std::to_string(request.body.size());
        response.set_content(seen, "text/plain");
    };
    for (const char* path : {"/post", "/get", "/landed", "/session/1"}) {
        // Each path takes all three verbs, so a request with the wrong verb shows up in the echoed
        // text instead of as a 404.
        server.http().Get(path, echo).Post(path, echo).Delete(path, echo);
    }
    server.start();
    struct Case {
        std::string name;
        ConnectionSettings settings;
        std::vector<HttpRequest> requests;  // the last one's answer counts
        std::string body;
        std::string redirect_path;  // of the last answer, when a redirect was not followed
    };
    const std::string large(70000, 'p');  // beyond the size at which curl would ask for 100 Continue
    // The POST and the GET after it share one connection, so a method, body or header left over
    // from the first would show in the second's echo. The two cases that follow the redirect
    // differ only in `cookies`: with it on, the cookie set by /moved comes back at /landed.
    const std::vector<Case> cases = {
        {"a POST body without a wait for 100 Continue",
         {},
         {{.method = "POST",
           .url = server.url("/post"),
           .headers = {{"Content-Type", "application/json"}},
           .body = large}},
         "POST /post expect= kind= cookie= body=70000",
         ""},
        {"another verb, without a body",
         {},
         {{.method = "DELETE", .url = server.url("/session/1")}},
         "DELETE /session/1 expect= kind= cookie= body=0",
         ""},
        {"a GET after a POST on the same handle, with its own header",
         {},
         {{.method = "POST", .url = server.url("/post"), .headers = {{"X-Kind", "post"}}, .body = "x"},
          {.url = server.url("/get"), .headers = {{"X-Kind", "get"}}}},
         "GET /get expect= kind=get cookie= body=0",
         ""},
        {"a redirect that is not followed", {}, {{.url = server.url("/moved")}}, "", "/landed"},
        {"a redirect followed, its cookie kept",
         {.cookies = true, .follow_redirects = true},
         {{.url = server.url("/moved")}},
         "GET /landed expect= kind= cookie=visited=yes body=0",
         ""},
        {"without cookies, nothing is sent back",
         {.follow_redirects = true},
         {{.url = server.url("/moved")}},
         "GET /landed expect= kind= cookie= body=0",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings belong to a connection, so each case makes its own; that also keeps one case's
        // cookies out of the next.
        HttpConnection connection(c.settings);
        HttpResponse response;
        for (const HttpRequest& request : c.requests) {
            response = connection.fetch(request);
        }
        EXPECT_EQ(response.body, c.body) << "HTTP " << response.status;
        // The server sends the bare path "/landed" as Location, while `redirect_url` must hold the
        // full address.
        EXPECT_EQ(response.redirect_url, c.redirect_path.empty() ? "" : server.url(c.redirect_path));
        // Both cases that follow redirects end at /landed; one that ends elsewhere would need a
        // field of its own here.
        EXPECT_EQ(response.final_url,
                  c.settings.follow_redirects ? server.url("/landed") : c.requests.back().url);
    }
}

}  // namespace
}  // namespace vornquist
