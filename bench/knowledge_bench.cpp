// The whole knowledge base built at once, as kb.json gets it at the end of a run: knowledge_from over all
// pages, the pretty JSON and the atomic write. Measured at 500 pages of about 20 KB each. (The snapshots
// after each page are built page by page instead; snapshot_bench.cpp measures them over whole runs.)
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/knowledge.h"

namespace {

using namespace vornquist;

constexpr std::size_t PAGE_COUNT = 500;
constexpr std::size_t PAGE_BYTES = 20 * 1024;

// Ordinary product-page words, a few of them with typographic characters as real pages have.
constexpr std::array<std::string_view, 64> WORDS = {
    "the",         "quality",   "of",          "our",      "range",    "and",       "with",        "a",
    "new",         "design",    "for",         "every",    "customer", "steel",     "housing",     "high",
    "performance", "drive",     "control",     "unit",     "is",       "built",     "to",          "last",
    "in",          "harsh",     "conditions",  "we",       "deliver",  "worldwide", "within",      "days",
    "service",     "team",      "can",         "help",     "you",      "choose",    "right",       "model",
    "it’s",        "operating", "temperature", "−20 °C",   "–",        "pump",      "valve",       "sensor",
    "pressure",    "flow",      "rate",        "up",       "bar",      "litres",    "per",         "minute",
    "robust",      "compact",   "efficient",   "reliable", "easy",     "install",   "maintenance", "2024"};

// The same kind of page from a site in Russian: almost every character is a two-byte letter, and only
// model names and units are ASCII.
constexpr std::array<std::string_view, 32> RUSSIAN_WORDS = {
    "качество", "нашего",  "ассортимента", "и",        "с",       "новый",    "дизайн",   "для",
    "каждого",  "клиента", "стальной",     "корпус",   "высокая", "мощность", "привод",   "управление",
    "Насос",    "клапан",  "датчик",       "давление", "расход",  "до",       "бар",      "литров",
    "в",        "минуту",  "надёжный",     "Компания", "X-200",   "−20 °C",   "«Модель»", "2024"};

// The words of the four sentence lists, in the forms in which pages use them.
constexpr std::array<std::string_view, 20> LIST_WORDS = {
    "features", "benefits",   "includes",  "offers",       "specifications", "voltage", "size",
    "weight",   "capacity",   "technical", "applications", "used",           "ideal",   "industry",
    "suitable", "components", "parts",     "material",     "system",         "assembly"};

template <std::size_t N>
std::string page_text(std::mt19937_64& random, const std::array<std::string_view, N>& words) {
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    std::uniform_int_distribution<std::size_t> list_word(0, LIST_WORDS.size() - 1);
    std::uniform_int_distribution<int> sentence_length(6, 24);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    text.reserve(PAGE_BYTES + 256);
    // Menu lines first, as extracted pages start.
    text += "Home\nProducts\nApplications\nSupport\nContact us\n";
    while (text.size() < PAGE_BYTES) {
        const int length = sentence_length(random);
        for (int i = 0; i < length; ++i) {
            std::string_view next = percent(random) < 4 ? LIST_WORDS[list_word(random)] : words[word(random)];
            if (i == 0) {
                text += static_cast<char>(next[0] >= 'a' && next[0] <= 'z' ? next[0] - 'a' + 'A' : next[0]);
                next.remove_prefix(1);
                text += next;
            } else {
                text += ' ';
                text += next;
            }
        }
        const int end = percent(random);
        text += end < 5 ? "!" : end < 10 ? "?" : ".";
        text += percent(random) < 30 ? "\n" : " ";
    }
    return text;
}

template <std::size_t N>
std::vector<Page> make_pages(const std::array<std::string_view, N>& words) {
    std::mt19937_64 random(20240601);
    std::vector<Page> made;
    for (std::size_t i = 0; i < PAGE_COUNT; ++i) {
        const std::string url = "https://www.example.com/products/item-" + std::to_string(i);
        made.push_back(
            Page{url,
                 "Product " + std::to_string(i) + " – Example Industries",
                 page_text(random, words),
                 {ImageCandidate{"https://www.example.com/media/item-" + std::to_string(i) + ".jpg",
                                 "Product " + std::to_string(i), url}},
                 "requests_normal"});
    }
    return made;
}

const std::vector<Page>& run_pages() {
    static const std::vector<Page> pages = make_pages(WORDS);
    return pages;
}

const std::vector<Page>& russian_pages() {
    static const std::vector<Page> pages = make_pages(RUSSIAN_WORDS);
    return pages;
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vornquist-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch folder");
        }
        path_ = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void BM_snapshot(benchmark::State& state) {
    const auto& pages = run_pages();
    ScratchFolder folder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = pretty_json(knowledge_from(pages, "Benchmark"));
        write_file_atomically(folder.path() / "kb_backup.json", text);
        bytes = text.size();
    }
    state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_snapshot)->Unit(benchmark::kMillisecond);

// The same snapshot for a site in Russian, where nearly every character takes the non-ASCII path.
void BM_snapshot_russian(benchmark::State& state) {
    const auto& pages = russian_pages();
    ScratchFolder folder;
    for (auto _ : state) {
        write_file_atomically(folder.path() / "kb_backup.json",
                              pretty_json(knowledge_from(pages, "Benchmark")));
    }
}
BENCHMARK(BM_snapshot_russian)->Unit(benchmark::kMillisecond);

void BM_knowledge_from(benchmark::State& state) {
    const auto& pages = run_pages();
    for (auto _ : state) {
        benchmark::DoNotOptimize(knowledge_from(pages, "Benchmark"));
    }
}
BENCHMARK(BM_knowledge_from)->Unit(benchmark::kMillisecond);

void BM_pretty_json(benchmark::State& state) {
    const Json document = knowledge_from(run_pages(), "Benchmark");
    for (auto _ : state) {
        benchmark::DoNotOptimize(pretty_json(document));
    }
}
BENCHMARK(BM_pretty_json)->Unit(benchmark::kMillisecond);

// The JSON library's own pretty form of the same document, the same bytes: what pretty_json is measured
// against.
void BM_library_dump(benchmark::State& state) {
    const Json document = knowledge_from(run_pages(), "Benchmark");
    for (auto _ : state) {
        benchmark::DoNotOptimize(document.dump(2, ' ', false, Json::error_handler_t::replace));
    }
}
BENCHMARK(BM_library_dump)->Unit(benchmark::kMillisecond);

void BM_write_file_atomically(benchmark::State& state) {
    const std::string text = pretty_json(knowledge_from(run_pages(), "Benchmark"));
    ScratchFolder folder;
    for (auto _ : state) {
        write_file_atomically(folder.path() / "kb_backup.json", text);
    }
}
BENCHMARK(BM_write_file_atomically)->Unit(benchmark::kMillisecond);

// The same bytes written in place without fsync, to show what the flush to disk costs.
void BM_write_in_place_without_fsync(benchmark::State& state) {
    const std::string text = pretty_json(knowledge_from(run_pages(), "Benchmark"));
    ScratchFolder folder;
    for (auto _ : state) {
        std::ofstream out(folder.path() / "kb_backup.json", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            state.SkipWithError("write failed");
        }
    }
}
BENCHMARK(BM_write_in_place_without_fsync)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
