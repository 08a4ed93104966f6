/*
 * Pins the provider table: its names and order, which entries need no key, and how a name is
 * looked up. The entry for no provider is part of the list but has no record behind it, so a
 * caller has to handle a null result from find_provider even for a name taken from PROVIDERS.
 */
#include "core/providers.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist {
namespace {

TEST(Providers, DropDownListsNoProviderFirstThenTheTableInOrder) {
    const std::vector<std::string_view> expected = {"None",         "OpenAI",
                                                    "Gemini",       "Claude",
                                                    "OpenRouter",   "Groq",
                                                    "Mistral",      "Cohere",
                                                    "DeepSeek",     "xAI",
                                                    "Azure OpenAI", "Ollama",
                                                    "LM Studio",    "Custom OpenAI-compatible API"};
    EXPECT_EQ(std::vector<std::string_view>(PROVIDERS.begin(), PROVIDERS.end()), expected);
    EXPECT_EQ(PROVIDERS.front(), NO_PROVIDER);
}

// The loop runs over the whole table, so a provider that newly counts as keyless fails the test
// until it is added here.
TEST(Providers, KeylessProvidersAndLookUp) {
    std::vector<std::string_view> keyless;
    for (const std::string_view name : PROVIDERS) {
        if (is_keyless_provider(name)) {
            keyless.push_back(name);
        }
    }
    EXPECT_EQ(keyless,
              (std::vector<std::string_view>{"Ollama", "LM Studio", "Custom OpenAI-compatible API"}));
    EXPECT_EQ(find_provider(NO_PROVIDER), nullptr);
    EXPECT_EQ(find_provider("openai"), nullptr);  // names compare exactly
    // Stops the test on a null result, because the next line dereferences it.
    ASSERT_NE(find_provider("Azure OpenAI"), nullptr);
    EXPECT_EQ(find_provider("Azure OpenAI")->family, ProviderFamily::azure);
}

}  // namespace
}  // namespace vornquist
