// Streams a 1 GiB document from a loopback server into downloads/ through `scrape`, and reports the
// throughput and how far the process's peak resident memory rose during the download.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "pipeline/scrape.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/scratch_folder.h"

namespace {

using vornquist::testing::status_kilobytes;

constexpr std::size_t DOCUMENT_SIZE = std::size_t{1} << 30;

void BM_DownloadLargeDocument(benchmark::State& state) {
    vornquist::testing::LoopbackServer server;
    server.http().Get("/manual.pdf", [](const httplib::Request&, httplib::Response& response) {
        // Generated on the fly, so the server holds one block, not the document.
        response.set_content_provider(
            DOCUMENT_SIZE, "application/pdf", [](size_t offset, size_t length, httplib::DataSink& sink) {
                static const std::string block = [] {
                    std::string b(65536, '\0');
                    for (std::size_t i = 0; i < b.size(); ++i) {
                        b[i] = static_cast<char>(i * 131 % 251);
                    }
                    return b;
                }();
                const std::size_t start = offset % block.size();
                return sink.write(block.data() + start, std::min(length, block.size() - start));
            });
    });
    server.start();
    const std::string url = server.url("/manual.pdf");

    long largest_rise_kb = 0;
    long last_before_kb = 0;
    long last_peak_kb = 0;
    // Made and removed (1 GiB of deleting) while the clock is paused.
    std::optional<vornquist::testing::ScratchFolder> folder;
    std::optional<vornquist::Fetcher> fetcher;
    for (auto _ : state) {
        state.PauseTiming();
        folder.reset();
        folder.emplace();
        fetcher.reset();
        fetcher.emplace(nullptr);
        // Start the peak afresh so that it measures this download alone.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kilobytes("VmHWM");
        state.ResumeTiming();

        const vornquist::Page page = vornquist::scrape(url, *fetcher, nullptr, folder->path());

        state.PauseTiming();
        last_before_kb = before;
        last_peak_kb = status_kilobytes("VmHWM");
        largest_rise_kb = std::max(largest_rise_kb, last_peak_kb - before);
        if (std::filesystem::file_size(folder->path() / "downloads" / page.title) != DOCUMENT_SIZE) {
            state.SkipWithError("the downloaded file has the wrong size");
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DOCUMENT_SIZE));
    state.counters["hwm_before_MiB"] = static_cast<double>(last_before_kb) / 1024.0;
    state.counters["hwm_after_MiB"] = static_cast<double>(last_peak_kb) / 1024.0;
    state.counters["peak_rss_rise_MiB"] = static_cast<double>(largest_rise_kb) / 1024.0;
}

BENCHMARK(BM_DownloadLargeDocument)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
