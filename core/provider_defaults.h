#pragma once

#include <array>
#include <string_view>

namespace vornquist {

// What picking a provider writes into the "Model" and "Endpoint" fields.
struct ProviderDefault {
    std::string_view provider;
    std::string_view model;
    std::string_view endpoint;  // empty for Gemini, whose address is formed from the model
};

// Every provider but "None", in the order of PROVIDERS.
inline constexpr std::array<ProviderDefault, 13> PROVIDER_DEFAULTS = {{
    {"OpenAI", "gpt-4o-mini", "https://api.openai.com/v1/chat/completions"},
    {"Gemini", "gemini-2.0-flash", ""},
    {"Claude", "claude-3-5-sonnet-latest", "https://api.anthropic.com/v1/messages"},
    {"OpenRouter", "openai/gpt-4o-mini", "https://openrouter.ai/api/v1/chat/completions"},
    {"Groq", "llama-3.3-70b-versatile", "https://api.groq.com/openai/v1/chat/completions"},
    {"Mistral", "mistral-small-latest", "https://api.mistral.ai/v1/chat/completions"},
    {"Cohere", "command-r", "https://api.cohere.com/v2/chat"},
    {"DeepSeek", "deepseek-chat", "https://api.deepseek.com/chat/completions"},
    {"xAI", "grok-2-latest", "https://api.x.ai/v1/chat/completions"},
    // The user replaces the resource name; the deployment path is added when the request is sent.
    {"Azure OpenAI", "your-deployment-name", "https://YOUR-RESOURCE-NAME.openai.azure.com"},
    {"Ollama", "llama3.2", "http://localhost:11434/api/chat"},
    {"LM Studio", "local-model", "http://localhost:1234/v1/chat/completions"},
    {"Custom OpenAI-compatible API", "your-model-name", "https://your-api-host.example/v1/chat/completions"},
}};

// The defaults of `provider`, or nullptr for a name without an entry ("None").
const ProviderDefault* find_provider_default(std::string_view provider);

}  // namespace vornquist
