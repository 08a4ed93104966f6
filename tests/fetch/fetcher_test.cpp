/*
 * Checks the HTTP tiers of Fetcher, and the HttpSession, against servers on the loopback
 * interface, so that each test chooses the status, headers, delay or broken body it needs. A test
 * registers its handlers, starts the server, fetches an address built from it, then compares the
 * result, the failure text or the logged lines. Handlers run on server threads, so what they write
 * for a test is atomic or guarded by a mutex. The pacing tests keep the real interval between
 * requests; the chain and bad-input tests set it to zero before their first fetch. Browser tiers
 * fail at once for the whole program, which gives exhausted chains a fixed ending.
 */
#include "fetch/fetcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/errors.h"
#include "core/unicode.h"
#include "fetch/http_session.h"
#include "tests/support/browser_absent.h"
#include "tests/support/loopback_server.h"
#include "tests/support/ports.h"
#include "tests/support/recording.h"
#include "tests/support/socket_server.h"

namespace vornquist {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LoopbackServer;

// The browser tiers have tests of their own; here they fail at once, as without a browser.
const auto* const BROWSER_ABSENT = ::testing::AddGlobalTestEnvironment(new testing::BrowserAbsent);

// The expected headers are written out here, not taken from the fetcher, so a change to what the
// second tier sends fails the exact comparison further down.
constexpr std::string_view BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124 Safari/537.36";
constexpr std::string_view BROWSER_ACCEPT = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

using testing::failure_of;
using testing::LogLines;

using Tier = RetrievalResult (Fetcher::*)(const std::string&);

// A fetch of this address ends at connecting: there is no status, and no answer from which a pace
// could run.
std::string closed_port_url() {
    return testing::refused_url("/");
}

// Clock is the steady clock, so a change of the system time during a test cannot distort a
// measured wait.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A 404 fails the first tier but is still an answer from the host, so the second tier has to wait.
// Both tiers get 404, which ends the chain before the browser tiers, so exactly two requests
// arrive.
TEST(FetcherPacing, SecondTierWaitsTheIntervalAfterAnErrorResponse) {
    LoopbackServer server;
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> handled;  // arrival, answer
    server.http().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        // The arrival is taken before anything else and the answer last, so the gap from the first
        // answer to the second arrival leaves out the handler's own work.
        const Clock::time_point arrival = Clock::now();
        response.status = 404;
        response.set_content("missing", "text/plain");
        std::lock_guard lock(mutex);
        handled.emplace_back(arrival, Clock::now());
    });
    server.start();

    Fetcher fetcher(nullptr);
    EXPECT_THROW(fetcher.get(server.url("/page")), std::runtime_error);

    // ASSERT leaves the test at once on a mismatch; with EXPECT the indexing below could read past
    // the end of a shorter vector.
    ASSERT_EQ(handled.size(), 2u);
    // The client notes the time only after the answer has left the server, so this gap is a lower bound.
    const double gap = std::chrono::duration<double>(handled[1].first - handled[0].second).count();
    // An answer at 0.02 s and a second arrival at 1.53 s give 1.51, which passes. The upper bound
    // allows a slow machine one second and still catches a pace applied twice, which would give
    // about 3 s.
    EXPECT_GE(gap, 1.5);
    EXPECT_LT(gap, 2.5);
}

// Nothing listens at the address, so neither HTTP tier ever gets an answer. With no answer on
// record neither may wait, and the whole chain must end within less than one interval.
TEST(FetcherPacing, FailureWithoutResponseDelaysNothing) {
    Fetcher fetcher(nullptr);  // the real interval
    const std::string url = closed_port_url();
    const Clock::time_point start = Clock::now();
    const std::string message = failure_of([&] { fetcher.get(url); });
    EXPECT_LT(seconds_since(start), 1.4);  // a paced wait would take 1.5 s
    EXPECT_NE(message.find("requests_normal: Couldn't connect to server"), std::string::npos) << message;
    EXPECT_NE(message.find("requests_browser_headers: Couldn't connect to server"), std::string::npos)
        << message;
}

TEST(FetcherPacing, SecondTierIsPacedByTheLastAnsweredRequestWhenTheFirstCannotConnect) {
    // The optional lets the test destroy the server halfway while the fetcher lives on with the
    // pace it remembers for that host.
    std::optional<LoopbackServer> server(std::in_place);
    server->http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::filler_page(300), "text/html");
    });
    server->start();
    // Kept as a string because the address is fetched again after the server that supplied it is
    // gone.
    const std::string url = server->url("/");

    Fetcher fetcher(nullptr);  // the real interval
    EXPECT_EQ(fetcher.http_plain(url).label, "Requests");
    const Clock::time_point answered = Clock::now();
    server.reset();  // the host now refuses every connection

    // Tier 1 waits out the interval since that answer, then cannot connect.
    EXPECT_NE(failure_of([&] { fetcher.http_plain(url); }).find("Couldn't connect to server"),
              std::string::npos);
    // The fetcher noted its own time inside http_plain, slightly before answered was taken.
    // Measured from here the wait can fall just short of 1.5 s, hence the bound of 1.4.
    EXPECT_GE(seconds_since(answered), 1.4);
    // Tier 2 goes at once: its pace still runs from the answer, not from tier 1's failed attempt.
    EXPECT_NE(failure_of([&] { fetcher.http_browser_headers(url); }).find("Couldn't connect to server"),
              std::string::npos);
    EXPECT_LT(seconds_since(answered), 2.5);  // paced from the failure it would be 3 s
}

// The three spellings reach one server on one port, yet each counts as a host of its own and none
// waits for another. If names were lower-cased for the key, the third request would share the
// second's pace and wait; if they were resolved to addresses, the second would wait as well.
TEST(FetcherPacing, HostsAreKeyedByTheAuthorityAsWritten) {
    LoopbackServer server;
    server.http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::filler_page(300), "text/html");
    });
    server.start();
    const std::string port = std::to_string(server.port());

    Fetcher fetcher(nullptr);  // the real interval
    const Clock::time_point start = Clock::now();
    for (const std::string host : {"127.0.0.1", "LOCALHOST", "localhost"}) {
        EXPECT_EQ(fetcher.http_plain("http://" + host + ":" + port + "/").label, "Requests");
    }
    EXPECT_LT(seconds_since(start), 1.4);  // a paced wait would take 1.5 s
}

// A 429 must end the chain instead of leading to the next tier, since another request would only
// add to the load. Each chain therefore sends one request, and the counter goes from 1 to 2.
TEST(FetcherChains, RateLimitStopsBothChainsAtOnce) {
    LoopbackServer server;
    std::atomic<int> requests = 0;
    server.http().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.status = 429;
        // The body is long enough to be accepted as a page, so the status alone has to cause the
        // failure.
        response.set_content(testing::filler_page(300), "text/html");
    });
    server.start();
    const std::string url = server.url("/busy");
    LogLines log;
    Fetcher fetcher(log.sink());
    fetcher.minimum_interval = 0s;

    EXPECT_THROW(fetcher.fast_get(url), RateLimitedError);
    EXPECT_EQ(requests, 1);
    // The fast chain logs nothing although the fetcher has a sink, so the lines compared below
    // come from get alone.
    EXPECT_TRUE(log.lines.empty());

    // A try block is used because the text is checked as well as the type; ADD_FAILURE marks the
    // test as failed if get returns normally.
    try {
        fetcher.get(url);
        ADD_FAILURE() << "no failure";
    } catch (const RateLimitedError& error) {
        EXPECT_STREQ(error.what(), "HTTP 429 Too Many Requests");
    }
    EXPECT_EQ(requests, 2);
    // The whole list is compared, so an extra line for a second tier would fail the test too.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Trying requests normal: " + url,
                             "Site rate-limited; skipping browser fallbacks: HTTP 429 Too Many Requests",
                         }));
}

// The handler tells the tiers apart by User-Agent and gives only the second one a page long enough
// to accept. Each chain thus makes two requests, and seen holds tier 1 at indexes 0 and 2, tier 2
// at 1 and 3.
TEST(FetcherChains, ShortPageFallsThroughToTheBrowserHeadersWithExactHeaders) {
    LoopbackServer server;
    std::mutex mutex;
    std::vector<httplib::Headers> seen;
    const std::string long_page = testing::filler_page(300);
    server.http().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        seen.push_back(request.headers);
        const bool ours = request.get_header_value("User-Agent") == USER_AGENT;
        response.set_content(ours ? "<p>short</p>" : long_page, "text/html");
    });
    server.start();
    const std::string url = server.url("/page");
    LogLines log;
    Fetcher fetcher(log.sink());
    fetcher.minimum_interval = 0s;

    const RetrievalResult fast = fetcher.fast_get(url);
    EXPECT_EQ(fast.label, "Requests browser headers");
    EXPECT_EQ(fast.markup, long_page);
    EXPECT_EQ(fast.final_url, url);
    EXPECT_TRUE(log.lines.empty());

    const RetrievalResult full = fetcher.get(url);
    EXPECT_EQ(full.label, "Requests browser headers");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Trying requests normal: " + url,
                                                   "Trying requests browser headers: " + url}));

    ASSERT_EQ(seen.size(), 4u);
    // Reduces the headers to a set of lower-case names, because case and order carry no meaning in
    // HTTP header names. A set also hides repeats, which is why User-Agent and Accept are counted
    // separately below.
    const auto names = [](const httplib::Headers& headers) {
        std::set<std::string> out;
        for (const auto& [name, value] : headers) {
            // The server adds REMOTE_ADDR and the like of its own; real header names have no "_".
            if (name.find('_') == std::string::npos) {
                out.insert(unicode::lower(name));
            }
        }
        return out;
    };
    // The tier's own headers and the client's defaults, nothing else.
    const std::set<std::string> expected{"accept", "accept-encoding", "host", "user-agent"};
    for (const httplib::Headers& headers : seen) {
        EXPECT_EQ(names(headers), expected);
        // Two values would mean that a tier's header was added beside a client default instead of
        // replacing it.
        EXPECT_EQ(headers.count("User-Agent"), 1u);
        EXPECT_EQ(headers.count("Accept"), 1u);
    }
    // The exact values are checked on the fast chain's pair; the pair sent by get is checked for
    // names and counts.
    EXPECT_EQ(seen[0].find("User-Agent")->second, USER_AGENT);
    EXPECT_EQ(seen[0].find("Accept")->second, "*/*");
    EXPECT_EQ(seen[1].find("User-Agent")->second, BROWSER_USER_AGENT);
    EXPECT_EQ(seen[1].find("Accept")->second, BROWSER_ACCEPT);
}

// When both HTTP tiers fail, the second one's status decides what follows. With 404 or 410 there,
// get throws that status and skips the browser tiers, even if the first tier saw 403 or a short
// page. Otherwise the failure lists all five tiers in order: 404 then 503 goes on to the browsers,
// 403 then 410 does not.
TEST(FetcherChains, ExhaustedChainsNameEveryTierUnlessThePageIsGone) {
    struct Case {
        int first_status;  // of http_plain; http_browser_headers gets the second
        int second_status;
        std::string body;
        std::string http_notes;
        std::string gone;  // the failure when the browser tiers are not tried, or empty
    };
    // This page would pass the length check, so in the cases that use it the status fails the
    // tier; in the cases with status 200 it is the short body.
    const std::string page = testing::filler_page(300);
    const std::vector<Case> cases = {
        {403, 403, page, "requests_normal: HTTP 403 Forbidden | requests_browser_headers: HTTP 403 Forbidden",
         ""},
        {200, 200, "<p>too short</p>",
         "requests_normal returned short page | requests_browser_headers returned short page", ""},
        {404, 503, page,
         "requests_normal: HTTP 404 Not Found | requests_browser_headers: HTTP 503 Service Unavailable", ""},
        {404, 404, page, "", "HTTP 404 Not Found"},
        {403, 410, page, "", "HTTP 410 Gone"},
        {200, 404, "<p>too short</p>", "", "HTTP 404 Not Found"},
    };
    for (const Case& c : cases) {
        // All cases share the same checks, so the two statuses are attached to each failure
        // message to tell which case failed.
        SCOPED_TRACE(std::to_string(c.first_status) + " then " + std::to_string(c.second_status));
        // Each case has its own server, log and fetcher, so no cookie or log line carries over.
        // The handler holds c by reference, which is valid because the server ends with the
        // iteration.
        LoopbackServer server;
        server.http().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
            const bool first = request.get_header_value("User-Agent") == USER_AGENT;
            response.status = first ? c.first_status : c.second_status;
            response.set_content(c.body, "text/html");
        });
        server.start();
        const std::string url = server.url("/page?x=1");
        LogLines log;
        Fetcher fetcher(log.sink());
        fetcher.minimum_interval = 0s;

        // The fast chain gives this one text whatever went wrong, and it adds nothing to the log,
        // so tried lists the lines of get only.
        EXPECT_EQ(failure_of([&] { fetcher.fast_get(url); }), "Fast fetch failed");
        std::vector<std::string> tried = {"Trying requests normal: " + url,
                                          "Trying requests browser headers: " + url};
        if (c.gone.empty()) {
            EXPECT_EQ(failure_of([&] { fetcher.get(url); }),
                      "All retrieval methods failed: " + c.http_notes +
                          " | selenium_basic: Selenium is not installed | selenium_scroll: Selenium is not "
                          "installed | selenium_expand: Selenium is not installed");
            // The browser tiers are logged although they fail at once: a line says that a tier was
            // begun, not that it could run.
            for (const std::string tier : {"basic", "scroll", "expand"}) {
                tried.push_back("Trying selenium " + tier + ": " + url);
            }
        } else {
            // The inner handler checks the text and the status, then throws again so that
            // EXPECT_THROW sees the exception; without that throw the macro would report that
            // nothing was thrown.
            EXPECT_THROW(
                {
                    try {
                        fetcher.get(url);
                    } catch (const HttpStatusError& failure) {
                        EXPECT_EQ(failure.what(), c.gone);
                        EXPECT_EQ(failure.status(), c.second_status);
                        throw;
                    }
                },
                HttpStatusError);
        }
        EXPECT_EQ(log.lines, tried);
    }
}

// A 304 says "the copy you hold is current": it answers only a request that named that copy. To a
// request without validators it is a failure of each HTTP tier, never an empty page.
TEST(FetcherChains, NotModifiedAnswersOnlyARequestWithValidators) {
    // The server answers 304 to everything, so the outcome of a case depends only on the
    // validators the test passes.
    LoopbackServer server;
    server.http().Get(".*",
                      [](const httplib::Request&, httplib::Response& response) { response.status = 304; });
    server.start();
    const std::string url = server.url("/page");
    const std::string unasked = "HTTP 304 Not Modified to a request that sent no validators";

    struct Case {
        std::string name;
        Validators validators;
        std::string failure;  // of the full chain; empty when it ends as not modified
    };
    // Validators hold the entity tag first and the date second. Either one alone is enough for a
    // 304 to count as an answer, and an empty string stands for the one that is not held.
    const std::vector<Case> cases = {
        {"no validators",
         {},
         "All retrieval methods failed: requests_normal: " + unasked +
             " | requests_browser_headers: " + unasked +
             " | selenium_basic: Selenium is not installed | selenium_scroll: Selenium is not installed | "
             "selenium_expand: Selenium is not installed"},
        {"an entity tag", {"\"v1\"", ""}, ""},
        {"a date", {"", "Mon, 01 Dec 2025 10:00:00 GMT"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetcher fetcher(nullptr);
        fetcher.minimum_interval = 0s;
        if (c.failure.empty()) {
            // The 304 ends the chain at the first tier as a success with empty markup, so a caller
            // has to look at not_modified before treating the markup as a page.
            const RetrievalResult result = fetcher.get(url, c.validators);
            EXPECT_TRUE(result.not_modified);
            EXPECT_EQ(result.label, "Requests");
            EXPECT_EQ(result.markup, "");
        } else {
            EXPECT_EQ(failure_of([&] { fetcher.get(url, c.validators); }), c.failure);
            // Calling the tiers directly shows that each raises the failure itself, not just the
            // chain around them. The Tier signature takes the address alone, so no validators are
            // passed.
            for (const Tier tier : {&Fetcher::http_plain, &Fetcher::http_browser_headers}) {
                try {
                    (fetcher.*tier)(url);
                    ADD_FAILURE() << "no failure";
                } catch (const HttpStatusError& error) {
                    EXPECT_EQ(error.what(), unasked);
                    EXPECT_EQ(error.status(), 304);
                }
            }
        }
    }
}

// The number in the path sets how many letters the page has, and 200 is the least that is
// accepted. /199 is refused although its letters take 398 bytes and the six blanks around them
// would bring the count to 205 characters; counting bytes, or counting before trimming, would let
// it pass.
TEST(FetcherChains, AcceptanceCountsCodePointsOfTheTrimmedMarkup) {
    LoopbackServer server;
    server.http().Get(R"(/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        std::string body = " \u00A0\n";  // white space, a no-break space among it, does not count
        for (int i = std::stoi(request.matches[1]); i > 0; --i) {
            body += "\u0436";  // two bytes each
        }
        body += "\t \u2028";
        response.set_content(body, "text/html; charset=utf-8");
    });
    server.start();
    Fetcher fetcher(nullptr);
    fetcher.minimum_interval = 0s;

    EXPECT_EQ(failure_of([&] { fetcher.fast_get(server.url("/199")); }), "Fast fetch failed");
    const RetrievalResult accepted = fetcher.fast_get(server.url("/200"));
    EXPECT_EQ(unicode::length(unicode::trim(accepted.markup)), 200u);
    EXPECT_EQ(accepted.label, "Requests");
}

// The title of /final repeats the Cookie header that arrived, so the markup shows what the client
// sent. In the first fetch the cookie is set by the redirect reply itself and must already go out
// with the next hop.
TEST(FetcherChains, RedirectsEndAtTheFinalAddressAndCookiesCarryOver) {
    LoopbackServer server;
    server.http().Get("/start", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "visit=42; Path=/");
        response.set_redirect("/final");
    });
    server.http().Get("/final", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(testing::filler_page(300, "cookie " + request.get_header_value("Cookie")),
                             "text/html");
    });
    server.start();
    Fetcher fetcher(nullptr);
    fetcher.minimum_interval = 0s;

    const RetrievalResult result = fetcher.http_plain(server.url("/start"));
    // The final address is the one that gave the page, not the one that was asked for.
    EXPECT_EQ(result.final_url, server.url("/final"));
    EXPECT_NE(result.markup.find("<title>cookie visit=42</title>"), std::string::npos);
    // The cookie stays with the session for later requests of any tier.
    const RetrievalResult again = fetcher.http_browser_headers(server.url("/final"));
    EXPECT_NE(again.markup.find("<title>cookie visit=42</title>"), std::string::npos);
}

// Every kind of broken address, server or body ends in a readable failure or in valid UTF-8 text,
// never in a crash or a hang.
// Answers a connection with the start of a long body, then resets it: a close with a zero linger time
// sends RST instead of an orderly end.
void answer_then_reset(int connection) {
    // The request is read just so that the reply comes after it; its bytes are never looked at.
    char request[4096];
    (void)recv(connection, request, sizeof request, 0);
    // The header promises 100000 bytes and 1000 follow, so the client is still waiting for the
    // body when the connection breaks.
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n" +
                              std::string(1000, 'r');
    (void)send(connection, start.data(), start.size(), MSG_NOSIGNAL);
    const linger abort_on_close{1, 0};
    // This merely sets how the socket will close: lingering on, for zero seconds. The reset goes
    // out when the socket is closed, after this function has returned.
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

// Each row of the table is one address. A row with a failure text must throw a message containing
// it; a row without one must return valid UTF-8. The checks after the loop then pin down the exact
// markup of the rows that succeed with a notable body.
TEST(FetcherBadInput, EveryCaseFailsReadablyOrYieldsValidText) {
    LoopbackServer server;
    server.http().Get("/404",
                      [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server.http().Get("/500", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content("boom", "text/plain");
    });
    server.http().Get("/599",
                      [](const httplib::Request&, httplib::Response& response) { response.status = 599; });
    server.http().Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    server.http().Get("/cut-length", [](const httplib::Request&, httplib::Response& response) {
        // The reply declares 100000 bytes, the provider writes 5000 and gives up, so the client
        // can tell from the length that 95000 are lacking.
        response.set_content_provider(100000, "text/html", [](size_t, size_t, httplib::DataSink& sink) {
            const std::string part(5000, 'a');
            sink.write(part.data(), part.size());
            return false;  // the connection closes with most of the body unsent
        });
    });
    server.http().Get("/cut-chunked", [](const httplib::Request&, httplib::Response& response) {
        // A chunked body has no declared length and ends with an empty chunk. The call at offset 0
        // writes 5000 bytes; the next one returns false without marking the body as done, so the
        // closing chunk never comes and the client can see the cut.
        response.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
                return false;
            }
            const std::string part(5000, 'a');
            sink.write(part.data(), part.size());
            return true;
        });
    });
    // The route is matched against the decoded path, while the reply is the target as it was sent,
    // so the markup shows how the client encoded the address.
    server.http().Get("/with space/\u00E9", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.target, "text/plain");
    });
    server.http().Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "text/html");
    });
    server.http().Get("/binary", [](const httplib::Request&, httplib::Response& response) {
        std::string bytes;
        // 1024 bytes run through all 256 values four times, which gives the four NUL bytes counted
        // at the end of the test.
        for (int i = 0; i < 1024; ++i) {
            bytes += static_cast<char>(i % 256);
        }
        response.set_content(bytes, "text/html");
    });
    server.http().Get("/bad-utf8", [](const httplib::Request&, httplib::Response& response) {
        // C3 opens a two-byte sequence that 28, an opening parenthesis, cannot continue, and FF
        // never occurs in UTF-8. The literal is split because a hex escape takes every hex digit
        // that follows, so the letters c and d would become part of \x28.
        response.set_content(
            "ab\xC3\x28"
            "cd\xFF",
            "text/html; charset=utf-8");
    });
    server.start();

    struct Case {
        std::string name;
        std::string url;
        std::string failure;  // a part of the expected message; empty when the call must succeed
    };
    const std::string tls_url = "https://" + server.authority() + "/";
    const testing::SocketServer resetting("127.0.0.1", answer_then_reset);
    // A redirect that names a charset, to a page sent without any type: only the final reply's type
    // counts, so the page is read as UTF-8.
    const testing::SocketServer untyped("127.0.0.1", [](int connection) {
        if (testing::request_target(connection) == "/moved") {
            testing::send_reply(connection, "302 Found",
                                "Content-Type: text/html; charset=koi8-r\r\nLocation: /page\r\n", "");
        } else {
            // Three Cyrillic letters, six bytes in UTF-8. If the redirect's charset were kept,
            // they would be read as six KOI8-R characters and the comparison below would fail.
            testing::send_reply(connection, "200 OK", "", "<p>\u0416\u0443\u043A</p>");
        }
    });
    const std::string redirected = "http://" + untyped.authority() + "/moved";
    // The .invalid names are reserved, so no real host can answer for them. The NUL is added as a
    // string of length one, because a plain literal turned into a std::string would end at it.
    const std::vector<Case> cases = {
        {"unresolvable host", "http://nowhere.invalid/", "Couldn't resolve host name"},
        {"refused connection", closed_port_url(), "Couldn't connect to server"},
        {"TLS to a plain server", tls_url, "SSL connect error"},
        {"not found", server.url("/404"), "HTTP 404 Not Found"},
        {"server error", server.url("/500"), "HTTP 500 Internal Server Error"},
        {"status without a phrase", server.url("/599"), "HTTP 599"},
        {"endless redirect", server.url("/loop"), "Number of redirects hit maximum amount"},
        {"body cut short", server.url("/cut-length"), "Transferred a partial file"},
        {"chunked body cut short", server.url("/cut-chunked"), "Transferred a partial file"},
        {"connection reset mid-body", "http://" + resetting.authority() + "/reset",
         "Connection reset by peer"},
        {"scheme other than http", "file:///etc/hostname", "Unsupported protocol"},
        {"no scheme at all", server.authority() + "/", "the address has no scheme"},
        {"NUL inside the host", "http://exa" + std::string(1, '\0') + "mple.invalid/",
         "URL using bad/illegal"},
        {"blanks and non-ASCII in the path", server.url("/with space/\u00E9?q=a b"), ""},
        {"broken IPv6 authority", "http://[::1/", "Invalid IPv6 URL"},
        {"empty body", server.url("/empty"), ""},
        {"binary bytes as HTML", server.url("/binary"), ""},
        {"invalid UTF-8", server.url("/bad-utf8"), ""},
        {"a redirect's charset before an untyped page", redirected, ""},
    };
    // One fetcher takes all the addresses in turn, so a failed transfer must leave its session fit
    // for the next one.
    Fetcher fetcher(nullptr);
    fetcher.minimum_interval = 0s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point start = Clock::now();
        if (c.failure.empty()) {
            // A single tier does not judge the length of a page: an empty body is a success here,
            // and only the chains turn short pages away.
            const RetrievalResult result = fetcher.http_plain(c.url);
            EXPECT_TRUE(unicode::is_valid_utf8(result.markup));
        } else {
            const std::string message = failure_of([&] { fetcher.http_plain(c.url); });
            EXPECT_NE(message.find(c.failure), std::string::npos) << message;
        }
        EXPECT_LT(seconds_since(start), 5.0);
    }
    // Each broken byte becomes one U+FFFD and the parenthesis after C3 is kept, so seven bytes
    // give seven characters.
    EXPECT_EQ(fetcher.http_plain(server.url("/bad-utf8")).markup, "ab\uFFFD(cd\uFFFD");
    EXPECT_EQ(fetcher.http_plain(server.url("/empty")).markup, "");
    EXPECT_EQ(fetcher.http_plain(redirected).markup, "<p>\u0416\u0443\u043A</p>");
    // The blanks in the path and in the query both become %20, and the accented letter becomes the
    // two escapes of its UTF-8 bytes.
    EXPECT_EQ(fetcher.http_plain(server.url("/with space/\u00E9?q=a b")).markup,
              "/with%20space/%C3%A9?q=a%20b");
    // NUL bytes pass through as U+0000; every other byte becomes a character.
    const std::string binary = fetcher.http_plain(server.url("/binary")).markup;
    // Characters above 0x7F take several bytes in the decoded markup, so the length is counted in
    // code points and not with size().
    EXPECT_EQ(unicode::length(binary), 1024u);
    EXPECT_EQ(std::count(binary.begin(), binary.end(), '\0'), 4);
}

TEST(HttpSession, StalledServerHitsTheIdleLimit) {
    LoopbackServer server;
    std::atomic<bool> released = false;
    server.http().Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        // The reply is held back for at most 100 steps of 50 ms, about 5 s. Short steps let the
        // handler notice the flag soon after the client has given up.
        for (int i = 0; i < 100 && !released; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        response.set_content("late", "text/plain");
    });
    server.start();
    HttpSession session;
    TransferLimits limits;
    limits.idle = 1s;
    const Clock::time_point start = Clock::now();
    const std::string message = failure_of([&] { session.get(server.url("/stall"), {}, limits); });
    // Set before the checks, so the handler ends within about one step whatever they find.
    released = true;
    EXPECT_NE(message.find("Timeout was reached"), std::string::npos) << message;
    // Three seconds lies between the idle limit of 1 s and the 5 s after which the server would
    // answer by itself, so the late reply cannot pass for a timeout.
    EXPECT_LT(seconds_since(start), 3.0);
}

// The accept callback judges the status before any of the body reaches the sink. A rejected status
// is no exception: the response comes back with its status, and the caller has to look at it.
TEST(HttpSession, StreamedTransferStopsBeforeTheBodyOfARejectedStatus) {
    LoopbackServer server;
    server.http().Get("/gone", [](const httplib::Request&, httplib::Response& response) {
        response.status = 410;
        response.set_content(std::string(100000, 'x'), "text/plain");
    });
    server.http().Get("/here", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(100000, 'y'), "text/plain");
    });
    server.start();
    HttpSession session;
    const auto accept = [](long status) { return status < 400; };
    std::string received;
    // The body may come in pieces of any size, so the sink appends each one.
    const auto sink = [&](std::string_view piece) { received.append(piece); };

    EXPECT_EQ(session.get_streamed(server.url("/gone"), {}, {}, accept, sink).status, 410);
    EXPECT_TRUE(received.empty());
    const HttpResponse here = session.get_streamed(server.url("/here"), {}, {}, accept, sink);
    EXPECT_EQ(here.status, 200);
    // A streamed body goes to the sink alone; the returned response carries the status but no copy
    // of the text.
    EXPECT_TRUE(here.body.empty());
    EXPECT_EQ(received, std::string(100000, 'y'));
    // A failure inside the sink ends the transfer and reaches the caller unchanged.
    EXPECT_EQ(failure_of([&] {
                  session.get_streamed(server.url("/here"), {}, {}, accept,
                                       [](std::string_view) { throw std::runtime_error("disk full"); });
              }),
              "disk full");
}

// A status without a known phrase gives the bare number with no blank after it, so the failure for
// 599 reads "HTTP 599".
TEST(HttpSession, StatusDescriptionsNameTheStatus) {
    EXPECT_EQ(status_description(404), "404 Not Found");
    EXPECT_EQ(status_description(429), "429 Too Many Requests");
    EXPECT_EQ(status_description(503), "503 Service Unavailable");
    EXPECT_EQ(status_description(599), "599");
}

}  // namespace
}  // namespace vornquist
