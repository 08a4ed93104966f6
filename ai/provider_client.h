#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vornquist {

// What a caller may add to a provider call: a stop to watch. And what only tests change: where Gemini's
// API lives (its public host cannot be reached from a test machine) and how long the call may wait.
struct ProviderClientSettings {
    std::string gemini_base = "https://generativelanguage.googleapis.com";
    // Replaces the family's time limit when not zero.
    std::chrono::seconds time_limit{0};
    // Replaces the limit on the whole call (PROVIDER_TOTAL_TIME_LIMIT) when not zero.
    std::chrono::seconds total_time_limit{0};
    // Asked at least once a second while the request is open: true ends it, within that second, with a
    // failure of the call.
    std::function<bool()> stop_requested{};
};

// The most a whole call may take, redirects included, however steadily the reply trickles in: ten
// minutes, twice that for Ollama, whose model may run on a slow machine of the user's own.
inline constexpr std::chrono::minutes PROVIDER_TOTAL_TIME_LIMIT{10};

// The largest reply body taken from a provider; beyond it the call fails with "The reply is larger
// than 16 MiB". A reply holds at most a summary and the facts of one 18,000-character excerpt.
inline constexpr std::uint64_t MAX_REPLY_BYTES = std::uint64_t{16} << 20;

// One chat request to a large-language-model provider, in that provider's wire format; returns the
// model's reply text. `provider` is a name of PROVIDERS other than "None"; `api_key` is the key as typed
// (trimmed here); `model` is the model or, for Azure OpenAI, the deployment name; `endpoint` is the
// address from the form (Gemini ignores it). Each call is one POST on a libcurl handle of its own: no
// cookies, no pacing, no user agent of the program's. Redirects are followed within the same scheme
// and authority; one that leads elsewhere fails the call, so the key never reaches another host.
//
// Failures throw std::runtime_error with a readable message: "An API key is required for {provider}.",
// "HTTP {status}: {first 200 characters of the body}", libcurl's description of a transport failure,
// the JSON reader's, or a note on what the reply lacks. No message ever holds the key.
std::string request_ai(const std::string& provider, const std::string& api_key, const std::string& model,
                       const std::string& endpoint, const std::string& instructions,
                       const std::string& prompt);

std::string request_ai(const std::string& provider, const std::string& api_key, const std::string& model,
                       const std::string& endpoint, const std::string& instructions,
                       const std::string& prompt, const ProviderClientSettings& settings);

// The model's text in the body of a provider's successful reply, read at the place the provider's family
// puts it. Throws JsonReadError when the body is not JSON, std::runtime_error ("Unexpected reply: ...")
// when the text is not where it should be.
std::string reply_text(std::string_view provider, std::string_view body);

// The limit on connecting and on each wait for reply data: 180 seconds for Ollama, 90 for the rest.
std::chrono::seconds provider_time_limit(std::string_view provider);

}  // namespace vornquist
