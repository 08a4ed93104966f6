#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/constants.h"

namespace vornquist {

// How a provider's chat request is laid out: address, headers, body and where the reply text stands.
enum class ProviderFamily { openai_compatible, gemini, claude, cohere, ollama, azure };

// What the program knows of one AI provider: its name in the form's drop-down, its request layout, what
// picking it writes into the "Model" and "Endpoint" fields, whether a run needs its API key, and how
// long connecting and each wait for reply data may take.
struct Provider {
    std::string_view name;
    ProviderFamily family;
    std::string_view model;
    std::string_view endpoint;  // empty for Gemini, whose address is formed from the model
    bool needs_key;
    std::chrono::seconds time_limit;
};

inline constexpr std::chrono::seconds CHAT_TIME_LIMIT{90};
// A local model server may load the model on the first request.
inline constexpr std::chrono::seconds OLLAMA_TIME_LIMIT{180};

// Every provider, in the order of the drop-down (after NO_PROVIDER). Everything else the program says
// about providers is read from here.
inline constexpr std::array<Provider, 13> PROVIDER_TABLE = {{
    {"OpenAI", ProviderFamily::openai_compatible, "gpt-4o-mini", "https://api.openai.com/v1/chat/completions",
     true, CHAT_TIME_LIMIT},
    {"Gemini", ProviderFamily::gemini, "gemini-2.0-flash", "", true, CHAT_TIME_LIMIT},
    {"Claude", ProviderFamily::claude, "claude-3-5-sonnet-latest", "https://api.anthropic.com/v1/messages",
     true, CHAT_TIME_LIMIT},
    {"OpenRouter", ProviderFamily::openai_compatible, "openai/gpt-4o-mini",
     "https://openrouter.ai/api/v1/chat/completions", true, CHAT_TIME_LIMIT},
    {"Groq", ProviderFamily::openai_compatible, "llama-3.3-70b-versatile",
     "https://api.groq.com/openai/v1/chat/completions", true, CHAT_TIME_LIMIT},
    {"Mistral", ProviderFamily::openai_compatible, "mistral-small-latest",
     "https://api.mistral.ai/v1/chat/completions", true, CHAT_TIME_LIMIT},
    {"Cohere", ProviderFamily::cohere, "command-r", "https://api.cohere.com/v2/chat", true, CHAT_TIME_LIMIT},
    {"DeepSeek", ProviderFamily::openai_compatible, "deepseek-chat",
     "https://api.deepseek.com/chat/completions", true, CHAT_TIME_LIMIT},
    {"xAI", ProviderFamily::openai_compatible, "grok-2-latest", "https://api.x.ai/v1/chat/completions", true,
     CHAT_TIME_LIMIT},
    // The user replaces the resource name; the deployment path is added when the request is sent.
    {"Azure OpenAI", ProviderFamily::azure, "your-deployment-name",
     "https://YOUR-RESOURCE-NAME.openai.azure.com", true, CHAT_TIME_LIMIT},
    {"Ollama", ProviderFamily::ollama, "llama3.2", "http://localhost:11434/api/chat", false,
     OLLAMA_TIME_LIMIT},
    {"LM Studio", ProviderFamily::openai_compatible, "local-model",
     "http://localhost:1234/v1/chat/completions", false, CHAT_TIME_LIMIT},
    {"Custom OpenAI-compatible API", ProviderFamily::openai_compatible, "your-model-name",
     "https://your-api-host.example/v1/chat/completions", false, CHAT_TIME_LIMIT},
}};

// The names of the form's drop-down: NO_PROVIDER, then every provider of the table in its order.
inline constexpr std::array<std::string_view, PROVIDER_TABLE.size() + 1> PROVIDERS = [] {
    std::array<std::string_view, PROVIDER_TABLE.size() + 1> names{NO_PROVIDER};
    for (std::size_t i = 0; i < PROVIDER_TABLE.size(); ++i) {
        names[i + 1] = PROVIDER_TABLE[i].name;
    }
    return names;
}();

// A name stands for one provider only, and NO_PROVIDER for none.
static_assert([] {
    for (std::size_t i = 0; i < PROVIDERS.size(); ++i) {
        for (std::size_t j = i + 1; j < PROVIDERS.size(); ++j) {
            if (PROVIDERS[i] == PROVIDERS[j]) {
                return false;
            }
        }
    }
    return true;
}());

// The entry of `name`, or nullptr for a name without one (NO_PROVIDER).
const Provider* find_provider(std::string_view name);

// Whether `name` is a provider that runs without an API key; false for NO_PROVIDER.
bool is_keyless_provider(std::string_view name);

}  // namespace vornquist
