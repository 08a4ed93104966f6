// curl's failures as the user reads them: never a bare number, the error buffer's detail kept when it
// adds something, and every option and piece of information checked.

#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/curl_error.h"
#include "net/easy_handle.h"
#include "tests/support/recording.h"

namespace vornquist {
namespace {

using testing::failure_of;

// The text in front of the parenthesis is libcurl's own wording for the code, so a libcurl that
// words it otherwise fails these cases. An empty detail, or one equal to the cause, adds no
// parenthesis.
TEST(Describe, NamesTheCauseAndKeepsANewDetail) {
    struct Case {
        std::string name;
        CURLcode code;
        std::string detail;
        std::string expected;
    };
    // A detail that ends in a colon, a space and the cause loses that ending: "... after 0 ms:
    // Couldn't connect to server" keeps only what stands before the last colon. When nothing
    // stands before it, as in ": Timeout was reached", the detail is kept whole.
    const std::vector<Case> cases = {
        {"no detail", CURLE_COULDNT_CONNECT, "", "Couldn't connect to server"},
        {"a detail that adds something", CURLE_COULDNT_CONNECT,
         "Failed to connect to 127.0.0.1 port 9 after 0 ms",
         "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9 after 0 ms)"},
        {"a detail that ends by repeating the cause", CURLE_COULDNT_CONNECT,
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9 after 0 ms)"},
        {"a detail that is the cause", CURLE_OPERATION_TIMEDOUT, "Timeout was reached",
         "Timeout was reached"},
        {"a detail that is only the repetition", CURLE_OPERATION_TIMEDOUT, ": Timeout was reached",
         "Timeout was reached (: Timeout was reached)"},
        {"the program's own detail", CURLE_URL_MALFORMAT, "the address has no scheme",
         "URL using bad/illegal format or missing URL (the address has no scheme)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.code, c.detail), c.expected);
    }
}

TEST(EasyHandle, RefusedOptionsAndInformationNameTheirCause) {
    struct Case {
        std::string name;
        std::function<void(EasyHandle&)> call;
        std::string expected;
    };
    // curl takes no option text longer than 8,000,000 bytes.
    const std::string too_long(8'000'001, 'a');
    // The message names an option that libcurl knows; number 9999 has no name, so that message
    // ends after the cause. The lambda that holds `too_long` by reference runs below, while the
    // string still lives.
    const std::vector<Case> cases = {
        {"a text beyond curl's input limit",
         [&](EasyHandle& handle) { handle.set(CURLOPT_USERAGENT, too_long.c_str()); },
         "A libcurl function was given a bad argument (while setting USERAGENT)"},
        {"a value out of the option's range",
         [](EasyHandle& handle) { handle.set(CURLOPT_SSLVERSION, 999L); },
         "A libcurl function was given a bad argument (while setting SSLVERSION)"},
        {"an option curl does not know",
         [](EasyHandle& handle) { handle.set(static_cast<CURLoption>(9999), 1L); },
         "An unknown option was passed in to libcurl"},
        {"information curl does not know",
         [](EasyHandle& handle) {
             long value = 0;
             // CURLINFO_LONG marks the value as a long in its upper bits, and adding 9999 leaves
             // those bits alone. The pointer to a long therefore fits the type asked for, and only
             // the number is unknown.
             handle.info(static_cast<CURLINFO>(CURLINFO_LONG + 9999), &value);
         },
         "An unknown option was passed in to libcurl (while reading the transfer's information)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle for each case, so no option set by one case reaches the next.
        EasyHandle handle;
        EXPECT_EQ(failure_of([&] { c.call(handle); }), c.expected);
    }
}

}  // namespace
}  // namespace vornquist
