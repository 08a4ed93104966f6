// The snapshots of whole runs, page by page: after every page the knowledge base of all pages so far is
// turned into its pretty JSON and written to kb_backup.json, as the scrape stage does. Pages carry about
// 34 KB of text each, in the manner of documentation pages: a large vocabulary, code-like lines, some
// typographic and non-ASCII characters, tabs.
//
// Each benchmark is best run in a process of its own (--benchmark_filter), so that its page-fault and
// peak-memory counters see nothing else.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "core/files.h"
#include "core/knowledge.h"
#include "tests/support/process_memory.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace vornquist;

constexpr std::size_t PAGE_BYTES = 34 * 1024;
constexpr std::size_t VOCABULARY = 40000;
const std::string PROJECT = "Benchmark";

constexpr std::array<std::string_view, 24> SYLLABLES = {
    "con", "fig",  "ra", "tion", "ser",  "ver", "mod", "ule",  "pro",  "ce", "dure", "in",
    "ter", "face", "da", "ta",   "stor", "age", "net", "work", "clus", "ex", "port", "le"};

// The words of the four sentence lists, in the forms in which pages use them.
constexpr std::array<std::string_view, 12> LIST_WORDS = {
    "features",     "includes", "specifications", "size",   "weight", "used",
    "applications", "ideal",    "components",     "system", "parts",  "material"};

constexpr std::array<std::string_view, 14> COMMON_WORDS = {
    "the", "and", "for", "that", "this", "with", "you", "can", "from", "are", "your", "option", "when", "is"};

constexpr std::array<std::string_view, 8> TYPOGRAPHY = {"–",    "“quoted”", "naïve", "über",
                                                        "café", "→",        "≥ 2",   "It’s"};

std::vector<std::string> make_vocabulary() {
    std::mt19937_64 random(34);
    std::uniform_int_distribution<std::size_t> syllable(0, SYLLABLES.size() - 1);
    std::uniform_int_distribution<int> length(1, 4);
    std::vector<std::string> words;
    words.reserve(VOCABULARY);
    for (std::size_t i = 0; i < VOCABULARY; ++i) {
        std::string word;
        for (int s = length(random); s > 0; --s) {
            word += SYLLABLES[syllable(random)];
        }
        if (i % 7 == 0) {
            word += "-" + std::to_string(i % 100);
        }
        words.push_back(std::move(word));
    }
    return words;
}

// A documentation page: a menu, then paragraphs and code-like lines. Words are drawn with a Zipf-like
// law from a vocabulary of 40 000, so the keyword counter sees many distinct tokens and many ties.
std::string page_text(std::mt19937_64& random, const std::vector<std::string>& vocabulary) {
    static const std::vector<double> weights = [] {
        std::vector<double> w(VOCABULARY);
        for (std::size_t i = 0; i < VOCABULARY; ++i) {
            w[i] = 1.0 / std::pow(static_cast<double>(i + 1), 1.05);
        }
        return w;
    }();
    std::discrete_distribution<std::size_t> word(weights.begin(), weights.end());
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> sentence_length(5, 26);
    std::string text = "Documentation\nGuides\nAPI reference\nRelease notes\nSearch…\n";
    text.reserve(PAGE_BYTES + 512);
    while (text.size() < PAGE_BYTES) {
        const int kind = percent(random);
        if (kind < 10) {
            // A line of code or configuration.
            text += "\t" + vocabulary[word(random)] + "." + vocabulary[word(random)] + "(\"" +
                    vocabulary[word(random)] + "\", " + std::to_string(percent(random)) + ");\n";
            continue;
        }
        const int length = sentence_length(random);
        for (int i = 0; i < length; ++i) {
            const int pick = percent(random);
            std::string_view next = pick < 3    ? LIST_WORDS[static_cast<std::size_t>(percent(random)) % 12]
                                    : pick < 25 ? COMMON_WORDS[static_cast<std::size_t>(percent(random)) % 14]
                                    : pick < 27 ? TYPOGRAPHY[static_cast<std::size_t>(percent(random)) % 8]
                                                : std::string_view(vocabulary[word(random)]);
            if (i > 0) {
                text += ' ';
            }
            if (i == 0 && next[0] >= 'a' && next[0] <= 'z') {
                text += static_cast<char>(next[0] - 'a' + 'A');
                next.remove_prefix(1);
            }
            text += next;
        }
        const int end = percent(random);
        text += end < 5 ? "!" : end < 10 ? "?" : end < 13 ? ":" : ".";
        text += percent(random) < 35 ? "\n" : " ";
    }
    return text;
}

std::vector<Page> make_pages(std::size_t count) {
    static const std::vector<std::string> vocabulary = make_vocabulary();
    std::mt19937_64 random(20261215);
    std::vector<Page> made;
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string url = "https://docs.example.org/guide/section-" + std::to_string(i);
        Page page{url,
                  "Section " + std::to_string(i) + " – Example Docs",
                  page_text(random, vocabulary),
                  {},
                  "requests_normal"};
        for (int image = 0; image < 3; ++image) {
            page.images.push_back(
                {"https://docs.example.org/media/" + std::to_string(i) + "-" + std::to_string(image) + ".png",
                 "Diagram " + std::to_string(image), url});
        }
        made.push_back(std::move(page));
    }
    return made;
}

// The snapshot as the landed run makes it: the whole document rebuilt from all pages, then serialised.
class Rebuilt {
public:
    template <typename Use>
    void snapshot(const std::vector<Page>& pages, Use use) {
        use(pretty_json(knowledge_from(pages, PROJECT)));
    }
};

// The snapshot as the run makes it now: each page's entry serialised once, joined in one kept buffer.
class Incremental {
public:
    template <typename Use>
    void snapshot(const std::vector<Page>& pages, Use use) {
        use(snapshot_.pretty_json_of(pages));
    }

private:
    KnowledgeSnapshot snapshot_{PROJECT};
};

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Forgets the process's peak resident memory so far, so that VmHWM tells the peak from here on.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds_between(timespec from, timespec to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

timespec cpu_now() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now;
}

// One run of range(0) pages: each page joins the run and is followed by its snapshot, written to
// kb_backup.json with the atomic write. The benchmark's CPU time is that of all the snapshots (user and
// system, the write and fsync included); the counters give the split, the page faults of the run and its
// peak resident memory (the pages themselves included, as the run holds them).
template <typename Maker>
void BM_run_snapshots(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<Page> source = make_pages(count);
    testing::ScratchFolder folder;
    const auto target = folder.path() / "kb_backup.json";
    double build_seconds = 0;
    double write_seconds = 0;
    double written_bytes = 0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Page> pages;
        Maker maker;
        reset_peak_memory();
        const long faults_before = minor_faults();
        state.ResumeTiming();
        for (Page& page : source) {
            pages.push_back(std::move(page));
            const timespec start = cpu_now();
            maker.snapshot(pages, [&](std::string_view text) {
                const timespec built = cpu_now();
                write_file_atomically(target, text);
                const timespec written = cpu_now();
                build_seconds += seconds_between(start, built);
                write_seconds += seconds_between(built, written);
                written_bytes += static_cast<double>(text.size());
            });
        }
        faults = minor_faults() - faults_before;
    }
    state.counters["build_s"] = build_seconds;
    state.counters["write_s"] = write_seconds;
    state.counters["written_GB"] = written_bytes / 1e9;
    state.counters["minor_faults"] = static_cast<double>(faults);
    state.counters["peak_resident_MB"] = static_cast<double>(testing::status_kilobytes("VmHWM")) / 1024.0;
}
BENCHMARK(BM_run_snapshots<Rebuilt>)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_run_snapshots<Incremental>)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);

// The work that one page adds, apart from writing the file, once the run holds range(0) pages: the pages
// from range(0) + 1 on join one at a time, each followed by its snapshot text. The rate in bytes of page
// text per second stays the same at every run length when that work follows the page alone.
template <typename Maker>
void BM_page_work(benchmark::State& state) {
    const auto before = static_cast<std::size_t>(state.range(0));
    const auto added = static_cast<std::size_t>(state.range(1));
    std::vector<Page> source = make_pages(before + added);
    std::size_t page_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Page> pages(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(before - 1));
        Maker maker;
        pages.push_back(source[before - 1]);
        maker.snapshot(pages, [](std::string_view text) { benchmark::DoNotOptimize(text.data()); });
        state.ResumeTiming();
        for (std::size_t i = before; i < before + added; ++i) {
            pages.push_back(source[i]);
            page_bytes += source[i].text.size();
            maker.snapshot(pages, [](std::string_view text) { benchmark::DoNotOptimize(text.data()); });
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * added));
    state.SetBytesProcessed(static_cast<std::int64_t>(page_bytes));
}
BENCHMARK(BM_page_work<Rebuilt>)
    ->Args({100, 3})
    ->Args({500, 3})
    ->Args({2000, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_page_work<Incremental>)
    ->Args({100, 100})
    ->Args({500, 100})
    ->Args({2000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One snapshot when the run holds range(0) pages, with the atomic write and its fsync: wall time.
template <typename Maker>
void BM_snapshot_at(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<Page> source = make_pages(count + 8);
    testing::ScratchFolder folder;
    const auto target = folder.path() / "kb_backup.json";
    std::vector<Page> pages(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(count - 1));
    Maker maker;
    maker.snapshot(pages, [&](std::string_view text) { write_file_atomically(target, text); });
    std::size_t next = count - 1;
    double megabytes = 0;
    for (auto _ : state) {
        pages.push_back(source[next++]);
        maker.snapshot(pages, [&](std::string_view text) {
            write_file_atomically(target, text);
            megabytes = static_cast<double>(text.size()) / 1e6;
        });
    }
    state.counters["json_MB"] = megabytes;
}
BENCHMARK(BM_snapshot_at<Rebuilt>)->Arg(2000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snapshot_at<Incremental>)
    ->Arg(2000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
