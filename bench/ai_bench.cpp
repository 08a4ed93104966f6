// The AI stage's own work for one page: cutting the 18,000-character excerpt, building the prompt and the
// request body, parsing the reply, checking the evidence of 50 facts and the deep copy of the document,
// against a loopback provider that answers at once. The loopback round trip of a tiny request is
// measured beside it, so that the stage's share can be told apart from the transport's.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/cleaning.h"
#include "ai/provider_client.h"
#include "core/knowledge.h"
#include "core/unicode.h"
#include "tests/support/fake_provider.h"

namespace {

using vornquist::Json;

constexpr int FACTS = 50;

// About 30,000 characters of text with some accented words, so that the excerpt is a real cut.
std::string page_text() {
    static constexpr std::string_view sentences[] = {
        "The Série 7 pump moves 40 litres per minute at 3 bar. ",
        "Every housing is cast from marine-grade aluminium and coated twice. ",
        "Seals are rated for water at 90 °C and for mild cleaning agents. ",
        "Spare impellers ship within two working days from the Köln depot. ",
    };
    std::string text;
    for (int i = 0; vornquist::unicode::length(text) < 30000; ++i) {
        text += sentences[i % 4];
        text += "Item " + std::to_string(i) + " of the catalogue. ";
    }
    return text;
}

// 50 facts in the four groups, each quoting a stretch of the excerpt; the later ones near its end, where
// the search has the most to read.
std::string model_reply(const std::string& excerpt) {
    Json reply = Json::object();
    reply["summary"] = "A pump catalogue with housings, seals and spare parts.";
    const char* groups[] = {"features", "specifications", "applications", "components"};
    for (const char* group : groups) {
        reply[group] = Json::array();
    }
    for (int i = 0; i < FACTS; ++i) {
        const std::size_t at = excerpt.size() * static_cast<std::size_t>(i + 1) / (FACTS + 1);
        std::size_t start = excerpt.find("Item ", at);
        std::string quote = excerpt.substr(start, excerpt.find('.', start) - start + 1);
        reply[groups[i % 4]].push_back(
            Json{{"statement", "Fact number " + std::to_string(i) + "."}, {"evidence", quote}});
    }
    return reply.dump();
}

void BM_CleanOnePage(benchmark::State& state) {
    const std::string text = page_text();
    const std::string excerpt(vornquist::unicode::cut(text, vornquist::SOURCE_EXCERPT_LENGTH));
    vornquist::testing::FakeProvider provider;
    // A type the test server does not compress: its brotli at full quality would cost more than the
    // stage itself, and a provider that answers at once is the point here.
    provider.reply(200, vornquist::testing::openai_reply(model_reply(excerpt)), "application/octet-stream");
    const Json document = vornquist::knowledge_from(
        {vornquist::Page{"https://pumps.example/catalogue", "Catalogue", text, {}, "Requests"}}, "pumps");
    const vornquist::StopSignal stop;
    const std::string endpoint = provider.url("/v1/chat/completions");
    const vornquist::LogSink quiet = [](const std::string&) {};

    std::size_t kept = 0;
    for (auto _ : state) {
        const Json cleaned = vornquist::clean_with_ai(document, "LM Studio", "", "m", endpoint, quiet, stop);
        kept = cleaned["pages"][0]["features"].size() + cleaned["pages"][0]["specifications"].size() +
               cleaned["pages"][0]["applications"].size() + cleaned["pages"][0]["components"].size();
        benchmark::DoNotOptimize(cleaned);
    }
    if (kept != FACTS) {
        state.SkipWithError("not every fact passed the evidence check");
    }
    state.counters["facts_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_CleanOnePage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transport floor: one tiny request and reply over a fresh loopback connection.
void BM_LoopbackRoundTrip(benchmark::State& state) {
    vornquist::testing::FakeProvider provider;
    provider.reply(200, vornquist::testing::openai_reply("{}"), "application/octet-stream");
    const std::string endpoint = provider.url("/v1/chat/completions");
    for (auto _ : state) {
        benchmark::DoNotOptimize(vornquist::request_ai("LM Studio", "", "m", endpoint, "i", "p"));
    }
}
BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
