// What the depth check of read_json adds to reading JSON from outside: the library's parser alone
// against read_json, on a model's reply of ordinary size and on a reply at the 16 MiB bound made of
// small objects (the shape that makes the library's own parser callback quadratic).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_reader.h"
#include "core/knowledge.h"

namespace {

using namespace vornquist;

// A cleaning reply with `facts` facts, each with a statement and an evidence quote.
std::string reply_with(std::size_t facts) {
    std::string text = R"({"summary": "Acme makes blue widgets for every customer.", "features": [)";
    for (std::size_t i = 0; i < facts; ++i) {
        text += (i == 0 ? "" : ",");
        text += R"({"statement": "Widget )" + std::to_string(i) +
                R"( ships with a \"Quick start\" guide", "evidence": "Every widget ships with a guide."})";
    }
    return text + "]}";
}

void BM_LibraryParser(benchmark::State& state) {
    const std::string text = reply_with(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibraryParser)->Arg(40)->Arg(160'000)->Unit(benchmark::kMillisecond);

void BM_ReadJson(benchmark::State& state) {
    const std::string text = reply_with(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_json(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJson)->Arg(40)->Arg(160'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
