#include "ai/provider_client.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/constants.h"
#include "core/providers.h"
#include "core/json_reader.h"
#include "core/unicode.h"
#include "tests/support/fake_provider.h"
#include "tests/support/forked.h"
#include "tests/support/nested_json.h"
#include "tests/support/loopback_server.h"
#include "tests/support/ports.h"
#include "tests/support/recording.h"

namespace vornquist {
namespace {

using Json = nlohmann::ordered_json;
using testing::failure_of;
using testing::FakeProvider;
using testing::nested_arrays;
using testing::openai_reply;
using testing::RecordedRequest;

const std::string INSTRUCTIONS = "Answer in JSON.";
const std::string PROMPT = "PAGE TITLE: Café\nSOURCE:\nText «quoted».";

std::string messages_json() {
    return Json::array({Json{{"role", "system"}, {"content", INSTRUCTIONS}},
                        Json{{"role", "user"}, {"content", PROMPT}}})
        .dump();
}

// The request body as sent, re-serialised with its members in the order they arrived.
std::string body_of(const RecordedRequest& request) {
    return Json::parse(request.body).dump();
}

// Gemini lives at the fake provider for these tests.
ProviderClientSettings at(const FakeProvider& provider) {
    ProviderClientSettings settings;
    settings.gemini_base = provider.url("");
    return settings;
}

TEST(RequestAi, EveryProviderInItsWireFormat) {
    struct Case {
        std::string provider;
        std::string api_key;
        std::string endpoint_path;  // appended to the fake provider's address; empty for Gemini
        std::string target;         // path and query that must arrive
        std::vector<std::pair<std::string, std::string>> headers;  // must be present with these values
        std::vector<std::string> absent;                           // must not be present
        std::string body;                                          // fields in order
        std::string reply;                                         // what the provider answers
    };
    const std::string model = "model-x";
    const std::string openai_body =
        R"({"model":"model-x","temperature":0.1,"response_format":{"type":"json_object"},"messages":)" +
        messages_json() + "}";
    const std::string openai_answer = openai_reply("the answer");
    auto openai_case = [&](const std::string& provider) {
        return Case{provider,
                    "  sk-secret\t",
                    "/v1/chat/completions",
                    "/v1/chat/completions",
                    {{"content-type", "application/json"}, {"Authorization", "Bearer sk-secret"}},
                    {"x-api-key", "api-key", "User-Agent", "Cookie", "Expect"},
                    openai_body,
                    openai_answer};
    };
    const std::vector<Case> cases = {
        openai_case("OpenAI"),
        {"Gemini",
         " gm-secret ",
         "",
         "/v1beta/models/model-x:generateContent?key=gm-secret",
         {{"Content-Type", "application/json"}},
         {"Authorization", "x-api-key", "api-key", "User-Agent", "Cookie", "Expect"},
         R"({"contents":[{"role":"user","parts":[{"text":)" + Json(INSTRUCTIONS + "\n\n" + PROMPT).dump() +
             R"(}]}],"generationConfig":{"temperature":0.1,"responseMimeType":"application/json"}})",
         R"({"candidates":[{"content":{"parts":[{"text":"the answer"}]}}]})"},
        {"Claude",
         "cl-secret",
         "/v1/messages",
         "/v1/messages",
         {{"x-api-key", "cl-secret"},
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}},
         {"Authorization", "api-key", "User-Agent", "Cookie", "Expect"},
         R"({"model":"model-x","max_tokens":1800,"temperature":0.1,"system":)" + Json(INSTRUCTIONS).dump() +
             R"(,"messages":[{"role":"user","content":)" + Json(PROMPT).dump() + "}]}",
         R"({"content":[{"type":"text","text":"the answer"}]})"},
        openai_case("OpenRouter"),
        openai_case("Groq"),
        openai_case("Mistral"),
        {"Cohere",
         "co-secret ",
         "/v2/chat",
         "/v2/chat",
         {{"Authorization", "Bearer co-secret"}, {"content-type", "application/json"}},
         {"x-api-key", "api-key", "User-Agent", "Cookie", "Expect"},
         R"({"model":"model-x","temperature":0.1,"response_format":{"type":"json_object"},"messages":)" +
             messages_json() + "}",
         R"({"message":{"content":[{"type":"text","text":"the answer"}]}})"},
        openai_case("DeepSeek"),
        openai_case("xAI"),
        {"Azure OpenAI",
         "az-secret",
         "/azure///",
         "/azure/openai/deployments/model-x/chat/completions?api-version=2024-10-21",
         {{"api-key", "az-secret"}, {"content-type", "application/json"}},
         {"Authorization", "x-api-key", "User-Agent", "Cookie", "Expect"},
         openai_body,
         openai_answer},
        // A key typed for Ollama is never sent.
        {"Ollama",
         "typed-anyway",
         "/api/chat",
         "/api/chat",
         {{"Content-Type", "application/json"}},
         {"Authorization", "x-api-key", "api-key", "User-Agent", "Cookie", "Expect"},
         R"({"model":"model-x","messages":)" + messages_json() +
             R"(,"format":"json","stream":false,"options":{"temperature":0.1}})",
         R"({"message":{"role":"assistant","content":"the answer"}})"},
        openai_case("LM Studio"),
        openai_case("Custom OpenAI-compatible API"),
    };
    ASSERT_EQ(cases.size() + 1, PROVIDERS.size());  // all but "None"

    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        FakeProvider provider;
        provider.reply(200, c.reply);
        const std::string endpoint = c.endpoint_path.empty() ? "" : provider.url(c.endpoint_path);

        EXPECT_EQ(request_ai(c.provider, c.api_key, model, endpoint, INSTRUCTIONS, PROMPT, at(provider)),
                  "the answer");

        const auto requests = provider.requests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& sent = requests[0];
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, c.target);
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(sent.header(name), value) << name;
        }
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(sent.has_header(name)) << name << ": " << sent.header(name);
        }
        EXPECT_EQ(body_of(sent), c.body);
        EXPECT_TRUE(unicode::is_valid_utf8(sent.body));
    }
}

TEST(RequestAi, KeyRules) {
    FakeProvider provider;
    provider.reply(200, openai_reply("ok"));
    const std::string endpoint = provider.url("/v1/chat/completions");

    // Keyed providers with no key, or white space only, fail before anything is sent.
    for (const std::string name : {"OpenAI", "Gemini", "Claude", "Cohere", "Azure OpenAI", "xAI"}) {
        for (const std::string key : {"", " \t\n\u00A0"}) {
            EXPECT_EQ(failure_of([&] { request_ai(name, key, "m", endpoint, "i", "p", at(provider)); }),
                      "An API key is required for " + name + ".");
        }
    }
    EXPECT_TRUE(provider.requests().empty());

    // Keyless providers go without, and send no Authorization header for a key of white space.
    for (const std::string name : {"LM Studio", "Custom OpenAI-compatible API", "Ollama"}) {
        SCOPED_TRACE(name);
        FakeProvider keyless;
        keyless.reply(200, name == "Ollama" ? R"({"message":{"content":"ok"}})" : openai_reply("ok"));
        const std::string keyless_endpoint = keyless.url("/v1/chat/completions");
        EXPECT_EQ(request_ai(name, "", "m", keyless_endpoint, "i", "p"), "ok");
        EXPECT_EQ(request_ai(name, "  \t ", "m", keyless_endpoint, "i", "p"), "ok");
        ASSERT_EQ(keyless.requests().size(), 2u);
        for (const RecordedRequest& sent : keyless.requests()) {
            EXPECT_FALSE(sent.has_header("Authorization"));
        }
    }
}

TEST(RequestAi, AKeyWithALineBreakIsRefusedBeforeSending) {
    FakeProvider provider;
    const std::string message = failure_of(
        [&] { request_ai("OpenAI", "sk-1\r\nX-Injected: yes", "m", provider.url("/v1"), "i", "p"); });
    EXPECT_EQ(message, "The API key holds a line break or another control character.");
    EXPECT_TRUE(provider.requests().empty());
}

TEST(RequestAi, ErrorStatusQuotesTheFirst200CharactersOfTheBody) {
    // 1,000 characters, most of them two or three bytes long in UTF-8: the cut counts characters.
    std::string body;
    for (int i = 0; i < 250; ++i) {
        body += "é€a✓";
    }
    ASSERT_EQ(unicode::length(body), 1000u);
    std::string first_200;
    for (int i = 0; i < 50; ++i) {
        first_200 += "é€a✓";
    }
    FakeProvider provider;
    for (const int status : {400, 404, 429, 500, 503}) {
        provider.reply(status, body, "text/plain; charset=utf-8");
        EXPECT_EQ(failure_of([&] { request_ai("LM Studio", "", "m", provider.url("/v1"), "i", "p"); }),
                  "HTTP " + std::to_string(status) + ": " + first_200);
    }
    // A body in another character set is decoded from it; a short one is quoted whole.
    provider.reply(401, "Kl\xE9 invalide", "text/plain; charset=ISO-8859-1");
    EXPECT_EQ(failure_of([&] { request_ai("LM Studio", "", "m", provider.url("/v1"), "i", "p"); }),
              "HTTP 401: Klé invalide");
    provider.reply(500, "", "text/plain");
    EXPECT_EQ(failure_of([&] { request_ai("LM Studio", "", "m", provider.url("/v1"), "i", "p"); }),
              "HTTP 500: ");
}

TEST(RequestAi, RepliesThatDoNotHoldTextAtThePathFail) {
    struct Case {
        std::string provider;
        std::string reply;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"OpenAI", "this is not JSON", "parse error"},
        {"OpenAI", "", "parse error"},
        {"OpenAI", R"({"choices":[{"message":{"content":"x"}}]} trailing)", "parse error"},
        {"OpenAI", R"({"choices":[]})", "choices is an empty list"},
        {"OpenAI", R"({"choices":[{"message":{}}]})", "no \"content\" in choices[0].message"},
        {"OpenAI", R"({"choices":[{"message":{"content":null}}]})",
         "choices[0].message.content is null, not text"},
        {"OpenAI", R"({"choices":[{"message":{"content":42}}]})", "is number, not text"},
        {"OpenAI", R"({"choices":{"message":"x"}})", "choices is object, not a list"},
        {"OpenAI", R"([])", "the reply is array, not an object"},
        {"OpenAI", R"({})", "no \"choices\" in the reply"},
        {"Claude", R"({"content":[]})", "content is an empty list"},
        {"Claude", R"({"content":[{"text":null}]})", "content[0].text is null, not text"},
        {"Gemini", R"({"candidates":[{"content":{"parts":[]}}]})",
         "candidates[0].content.parts is an empty list"},
        {"Cohere", R"({"message":{"content":"flat"}})", "message.content is string, not a list"},
        {"Ollama", R"({"message":null})", "message is null, not an object"},
        {"OpenAI", "\xEF\xBB\xBF" + openai_reply("x"), "parse error at line 1, column 1: a byte-order mark"},
        // Nested deeper than the bound, with a member after the deep one: the library would copy the
        // deep member, recursively, as the object grows.
        {"OpenAI", R"({"x": )" + nested_arrays(MAX_JSON_DEPTH) + R"(, "choices": []})",
         "nests deeper than 256"},
        {"OpenAI", R"({"x": )" + nested_arrays(100000) + R"(, "choices": []})", "nests deeper than 256"},
        {"Gemini", R"({"x": )" + nested_arrays(300000) + R"(, "candidates": []})", "nests deeper than 256"},
        {"Ollama", R"({"x": )" + nested_arrays(1000000) + R"(, "message": {}})", "nests deeper than 256"},
        {"Claude", R"({"content": [{"text": )" + nested_arrays(1000000) + "}]}", "nests deeper than 256"},
        // An unterminated text of a megabyte is quoted in part; a reply beyond the bound is not taken.
        {"OpenAI", "\"" + std::string(1 << 20, 'a'), "missing closing quote; last read: '\"aaaa"},
        {"OpenAI", std::string(MAX_REPLY_BYTES + 1, ' '), "The reply is larger than 16 MiB"},
        // Just within the bound, the path is still read.
        {"OpenAI", R"({"x": )" + nested_arrays(MAX_JSON_DEPTH - 1) + R"(, "choices": []})",
         "choices is an empty list"},
    };
    FakeProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + ": " + c.reply.substr(0, 100));
        provider.reply(200, c.reply);
        // The server's thread may still be freeing the last case's reply of megabytes; a child forked
        // while it holds the allocator's lock would wait for it forever.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // In a child of its own, so that a reply that crashes the reader fails this case alone.
        const testing::ForkedResult result = testing::run_forked([&] {
            return failure_of(
                [&] { request_ai(c.provider, "key", "m", provider.url("/chat"), "i", "p", at(provider)); });
        });
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.answer.find(c.message_part), std::string::npos) << result.answer;
        EXPECT_LT(unicode::length(result.answer), 400u) << result.answer;
    }
}

TEST(RequestAi, TransportFailuresArePassedOn) {
    EXPECT_NE(failure_of([] {
                  request_ai("LM Studio", "", "m", testing::refused_url("/v1"), "i", "p");
              }).find("Couldn't connect to server"),
              std::string::npos);
    EXPECT_NE(failure_of([] { request_ai("LM Studio", "", "m", "", "i", "p"); }).find("URL"),
              std::string::npos);
    EXPECT_NE(failure_of([] {
                  request_ai("LM Studio", "", "m", "localhost:1234/v1", "i", "p");
              }).find("the address has no scheme"),
              std::string::npos);
    EXPECT_NE(failure_of([] {
                  request_ai("LM Studio", "", "m", "file:///etc/passwd", "i", "p");
              }).find("Unsupported protocol"),
              std::string::npos);
}

TEST(RequestAi, TimeLimits) {
    EXPECT_EQ(provider_time_limit("Ollama"), std::chrono::seconds(180));
    for (const std::string_view name : PROVIDERS) {
        if (name != "None" && name != "Ollama") {
            EXPECT_EQ(provider_time_limit(name), std::chrono::seconds(90)) << name;
        }
    }

    FakeProvider provider;
    provider.handle([](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        response.set_content(openai_reply("late"), "application/json");
    });
    ProviderClientSettings settings;
    settings.time_limit = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const std::string message =
        failure_of([&] { request_ai("LM Studio", "", "m", provider.url("/v1"), "i", "p", settings); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(message.find("Timeout was reached"), std::string::npos) << message;
    EXPECT_LT(waited, std::chrono::milliseconds(3000));

    // A reply that keeps the client waiting less than the limit each time gets through.
    provider.handle([](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        response.set_content(openai_reply("in time"), "application/json");
    });
    EXPECT_EQ(request_ai("LM Studio", "", "m", provider.url("/v1"), "i", "p", settings), "in time");

    // The limit bounds each wait, not the whole reply: one that trickles in for longer gets through. (A
    // type the server does not compress, so that each piece leaves at once.)
    provider.handle([](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                static const std::string reply = openai_reply("steady");
                const std::size_t piece = reply.size() / 5 + 1;
                if (offset >= reply.size()) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(450));
                return sink.write(reply.data() + offset, std::min(piece, reply.size() - offset));
            });
    });
    const auto trickle_start = std::chrono::steady_clock::now();
    EXPECT_EQ(request_ai("LM Studio", "", "m", provider.url("/v1"), "i", "p", settings), "steady");
    EXPECT_GT(std::chrono::steady_clock::now() - trickle_start, std::chrono::milliseconds(1500));

    // The whole call has a limit of its own, which the same trickle passes.
    settings.total_time_limit = std::chrono::seconds(1);
    const auto total_start = std::chrono::steady_clock::now();
    EXPECT_NE(failure_of([&] {
                  request_ai("LM Studio", "", "m", provider.url("/v1"), "i", "p", settings);
              }).find("Timeout was reached"),
              std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - total_start, std::chrono::milliseconds(2000));
}

TEST(RequestAi, RedirectsWithinTheSameHostAreFollowed) {
    FakeProvider provider;
    provider.handle([&provider](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/old") {
            response.set_redirect(provider.url("/moved"), 307);
        } else if (request.path == "/moved") {
            response.set_redirect("/final", 302);
        } else {
            response.set_content(openai_reply("followed"), "application/json");
        }
    });
    EXPECT_EQ(request_ai("OpenAI", "sk-1", "m", provider.url("/old"), "i", "p"), "followed");
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 3u);
    // 307 repeats the POST with its body and key; 302 goes on with a bodiless GET.
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/moved");
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer sk-1");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/final");
    EXPECT_TRUE(requests[2].body.empty());
    EXPECT_FALSE(requests[2].has_header("Content-Type"));
}

TEST(RequestAi, NoKeyFollowsARedirectToAnotherHost) {
    FakeProvider elsewhere("127.0.0.2");
    elsewhere.reply(200, openai_reply("stolen"));
    FakeProvider provider;
    provider.handle([&elsewhere](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(elsewhere.url("/collect"), 307);
    });
    struct Case {
        std::string provider;
        std::string key;
    };
    for (const Case& c : std::vector<Case>{{"Claude", "cl-secret-key"},
                                           {"Azure OpenAI", "az-secret-key"},
                                           {"Cohere", "co-secret-key"},
                                           {"Custom OpenAI-compatible API", "cu-secret-key"},
                                           {"Gemini", "gm-secret-key"}}) {
        SCOPED_TRACE(c.provider);
        const std::string message = failure_of(
            [&] { request_ai(c.provider, c.key, "m", provider.url("/v1"), "i", "p", at(provider)); });
        EXPECT_NE(
            message.find("another host (http://127.0.0.2:" + std::to_string(elsewhere.server().port()) + ")"),
            std::string::npos)
            << message;
        EXPECT_EQ(message.find(c.key), std::string::npos) << message;
    }
    EXPECT_TRUE(elsewhere.requests().empty());

    // Another port is another authority too; without a key there is nothing to protect.
    FakeProvider other_port;
    other_port.reply(200, openai_reply("no key, no harm"));
    provider.handle([&other_port](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(other_port.url("/v1"), 308);
    });
    EXPECT_NE(failure_of([&] {
                  request_ai("OpenAI", "sk-2", "m", provider.url("/v1"), "i", "p");
              }).find("another host"),
              std::string::npos);
    EXPECT_EQ(request_ai("LM Studio", " ", "m", provider.url("/v1"), "i", "p"), "no key, no harm");
    ASSERT_EQ(other_port.requests().size(), 1u);
    EXPECT_FALSE(other_port.requests()[0].has_header("Authorization"));
}

// What a call gives back: the reply text, or the message of its failure.
template <typename Call>
std::string outcome_of(Call&& call) {
    std::string text;
    const std::string message = failure_of([&] { text = call(); });
    return message == "(nothing thrown)" ? text : message;
}

TEST(RequestAi, NoMessageCarriesTheKey) {
    // A key with characters that need percent-encoding in an address.
    const std::string key = "gm key/+&=é%";
    // 39 characters, placed across the cut of an error body.
    const std::string long_key = "sk-proj-0123456789abcdefghijklmnopqrstu";
    ASSERT_EQ(long_key.size(), 39u);
    const std::string before_cut(165, 'x');

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    auto answer = [](int status, std::string body) -> Handler {
        return [status, body](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "text/plain");
        };
    };
    struct Case {
        std::string name;
        std::string provider;
        std::string key;
        Handler handler;
        std::string outcome;  // exact, or the part it must hold when `part` is set
        bool part = false;
        bool refused = false;  // the provider's address refuses connections
    };
    const std::vector<Case> cases = {
        // The provider echoes the request address in its error body, as some do.
        {"address echoed", "Gemini", key,
         [](const httplib::Request& request, httplib::Response& response) {
             response.status = 400;
             response.set_content(
                 "Bad request to " + request.target + " with key " + request.get_param_value("key"),
                 "text/plain");
         },
         "HTTP 400: Bad request to /v1beta/models/m:generateContent?key=[API key]", true},
        // A reply that is not JSON, echoing the key: the JSON reader quotes what it read.
        {"reader quotes the key", "Gemini", key,
         [&key](const httplib::Request&, httplib::Response& response) {
             response.set_content("\"" + key, "application/json");
         },
         "last read: '\"[API key]", true},
        {"refused connection", "Gemini", key, answer(200, ""), "Couldn't connect to server", true, true},
        // Keys in headers, echoed back.
        {"x-api-key echoed", "Claude", key,
         [](const httplib::Request& request, httplib::Response& response) {
             response.status = 401;
             response.set_content("rejected " + request.get_header_value("x-api-key"), "text/plain");
         },
         "HTTP 401: rejected [API key]"},
        {"Authorization echoed", "OpenAI", key,
         [](const httplib::Request& request, httplib::Response& response) {
             response.status = 401;
             response.set_content("rejected " + request.get_header_value("Authorization"), "text/plain");
         },
         "HTTP 401: rejected Bearer [API key]"},
        // The body is scrubbed whole, then cut: a key across the 200th character goes entirely.
        {"key across the cut", "OpenAI", long_key, answer(429, before_cut + long_key + std::string(100, 'y')),
         "HTTP 429: " + before_cut + "[API key]" + std::string(200 - 165 - 9, 'y')},
        // Ollama never gets the key, so a one-letter key typed for it leaves the words that hold it alone.
        {"key never sent", "Ollama", "a", answer(500, "model overloaded"), "HTTP 500: model overloaded"},
        // A model that echoes the key into its reply: the text goes on without it.
        {"key in the reply", "OpenAI", long_key,
         [&long_key](const httplib::Request&, httplib::Response& response) {
             response.set_content(openai_reply(R"({"summary": "Your key is )" + long_key + "\"}"),
                                  "application/json");
         },
         R"({"summary": "Your key is [API key]"})"},
    };
    FakeProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.handle(c.handler);
        ProviderClientSettings settings = at(provider);
        if (c.refused) {
            settings.gemini_base = testing::refused_url("");
        }
        const std::string outcome = outcome_of(
            [&] { return request_ai(c.provider, c.key, "m", provider.url("/v1"), "i", "p", settings); });
        if (c.part) {
            EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
        } else {
            EXPECT_EQ(outcome, c.outcome);
        }
        if (c.provider != "Ollama") {
            std::vector<std::string> forms = {c.key};
            char* escaped = curl_easy_escape(nullptr, c.key.data(), static_cast<int>(c.key.size()));
            forms.emplace_back(escaped);
            curl_free(escaped);
            forms.emplace_back(c.key == key ? "gm%20key/+&=%C3%A9%" : c.key);
            for (const std::string& form : forms) {
                EXPECT_EQ(outcome.find(form), std::string::npos) << form;
            }
        }
    }
    // The address went out with the key in it, as typed.
    EXPECT_EQ(provider.requests()[0].target.find("/v1beta/models/m:generateContent?key=gm%20key/+&="), 0u);
}

}  // namespace
}  // namespace vornquist
