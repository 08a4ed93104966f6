// The package output: all seven export files for 500 pages of about 20 KB of text, and the image stage, both
// its own cost per candidate apart from the transfers and its peak memory over 1,000 images of up to 5 MB.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/constants.h"
#include "core/files.h"
#include "core/knowledge.h"
#include "output/exports.h"
#include "output/images.h"
#include "pipeline/image_stage.h"
#include "fetch/fetcher.h"
#include "tests/output/image_bytes.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace vornquist;
using testing::LoopbackServer;
using testing::ScratchFolder;
using testing::status_kilobytes;

constexpr int PAGE_COUNT = 500;
constexpr std::size_t PAGE_TEXT = 20000;

// A page text of about 20 KB in lines, with commas, quotation marks and a few non-ASCII letters, so that
// every writer takes its quoting and escaping paths.
std::string page_text(int number) {
    static const std::vector<std::string> lines = {
        "Our pump series offers a compact design and includes a stainless steel housing.",
        "The technical specification lists a voltage of 230 V, a weight of 12.5 kg and a \"quiet\" drive.",
        "It is ideal for the food industry and suitable for continuous duty at −20 °C.",
        "Each assembly uses a ceramic seal as its main wear part; Müller & Söhne supply it.",
        "Customers report that the system runs quietly for many years.",
    };
    std::string text;
    text.reserve(PAGE_TEXT + 128);
    for (std::size_t i = static_cast<std::size_t>(number); text.size() < PAGE_TEXT; ++i) {
        text += lines[i % lines.size()];
        text += '\n';
    }
    text.pop_back();
    return text;
}

const Json& document() {
    static const Json made = [] {
        std::vector<Page> pages;
        for (int n = 0; n < PAGE_COUNT; ++n) {
            const std::string url = "https://www.example.com/products/item-" + std::to_string(n);
            pages.push_back(
                Page{url,
                     "Product " + std::to_string(n) + " – Example Industries",
                     page_text(n),
                     {ImageCandidate{"https://www.example.com/media/" + std::to_string(n) + ".jpg",
                                     "Product view", url}},
                     "Requests"});
        }
        return knowledge_from(pages, "Benchmark");
    }();
    return made;
}

const std::vector<std::string> ALL_FORMATS = {"kb.json", "Markdown", "TXT",         "CSV",
                                              "JSONL",   "FAQ",      "Q&A dataset", "Chunks"};

void BM_all_export_files(benchmark::State& state) {
    const Json& data = document();
    ScratchFolder folder;
    for (auto _ : state) {
        write_exports(data, folder.path(), ALL_FORMATS);
    }
    std::uintmax_t bytes = 0;
    for (const ExportFormat& format : EXPORT_FORMATS) {
        bytes += std::filesystem::file_size(folder.path() / format.file_name);
    }
    state.counters["written_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_all_export_files)->Unit(benchmark::kMillisecond)->UseRealTime();

// chunks.jsonl alone, rendered but not written: what cutting every page into chunks costs.
void BM_chunks_export(benchmark::State& state) {
    const Json& data = document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(chunks_export(data).data());
    }
}
BENCHMARK(BM_chunks_export)->Unit(benchmark::kMillisecond);

// The same files replaced the same way but without the flush to disk, to show what the flushes cost.
void BM_all_export_files_unflushed(benchmark::State& state) {
    const Json& data = document();
    ScratchFolder folder;
    for (auto _ : state) {
        for (const ExportFormat& format : EXPORT_FORMATS) {
            write_file_atomically(folder.path() / format.file_name, format.render(data), Flush::none);
        }
    }
}
BENCHMARK(BM_all_export_files_unflushed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rendering alone, format by format, without the writes.
void BM_render(benchmark::State& state) {
    const ExportFormat& format = EXPORT_FORMATS[static_cast<std::size_t>(state.range(0))];
    const Json& data = document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(format.render(data));
    }
    state.SetLabel(std::string(format.name));
}
BENCHMARK(BM_render)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// An image host: /img/{n} answers with a PNG of 400 × 300 pixels padded to `size` bytes.
class ImageHost {
public:
    explicit ImageHost(std::size_t size) : body_(testing::png_image(400, 300, size)) {
        server_.http().Get(R"(/img/(\d+))", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(body_, "image/png");
        });
        server_.start();
    }

    // A document of `pages` pages with `per_page` candidates each, every address its own.
    Json document(int pages, int per_page) const {
        Json entries = Json::array();
        int image = 0;
        for (int p = 0; p < pages; ++p) {
            const std::string url = "https://www.example.com/page-" + std::to_string(p);
            Json candidates = Json::array();
            for (int i = 0; i < per_page; ++i) {
                candidates.push_back({{"url", server_.url("/img/" + std::to_string(image++))},
                                      {"alt", "View"},
                                      {"page_url", url}});
            }
            entries.push_back({{"url", url}, {"title", "Page " + std::to_string(p)}, {"images", candidates}});
        }
        return {{"pages", entries}};
    }

private:
    std::string body_;
    LoopbackServer server_;
};

constexpr int OVERHEAD_CANDIDATES = 200;

// The image stage over 200 candidates of 20 KB, each fetched, measured, named, written (atomically, with
// fsync) and listed.
void BM_image_stage(benchmark::State& state) {
    const ImageHost host(20000);
    const Json data = host.document(OVERHEAD_CANDIDATES / 10, 10);
    Fetcher fetcher(nullptr);
    StopSignal stop;
    for (auto _ : state) {
        state.PauseTiming();
        ScratchFolder folder;
        state.ResumeTiming();
        const Json map = download_images(
            data, folder.path() / "images", fetcher, [](const std::string&) {}, stop);
        if (map["images"].size() != OVERHEAD_CANDIDATES) {
            state.SkipWithError("not every image was saved");
        }
    }
    state.counters["per_candidate_ms"] = benchmark::Counter(
        OVERHEAD_CANDIDATES, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_image_stage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transfers alone: the same 200 GETs through the same session with the same headers, bodies
// discarded. The image stage's own overhead is the difference between the two.
void BM_image_transfers_alone(benchmark::State& state) {
    const ImageHost host(20000);
    const Json data = host.document(OVERHEAD_CANDIDATES / 10, 10);
    Fetcher fetcher(nullptr);
    const TransferLimits limits{std::chrono::seconds(25), std::chrono::seconds(25), std::chrono::seconds(0)};
    for (auto _ : state) {
        for (const Json& page : data["pages"]) {
            for (const Json& candidate : page["images"]) {
                const HttpHeaders headers = {{"User-Agent", std::string(USER_AGENT)},
                                             {"Referer", candidate["page_url"].get<std::string>()}};
                benchmark::DoNotOptimize(
                    fetcher.session().get(candidate["url"].get<std::string>(), headers, limits));
            }
        }
    }
    state.counters["per_candidate_ms"] = benchmark::Counter(
        OVERHEAD_CANDIDATES, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_image_transfers_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 images from 5 KB to 5 MB (generated on the fly, so the server holds no bodies), each saved and
// then deleted by the log sink to spare the disk. Reports the process's peak resident memory.
void BM_image_stage_memory(benchmark::State& state) {
    constexpr int IMAGES = 1000;
    constexpr std::size_t LARGEST = 5'000'000;
    const std::string header = testing::png_image(400, 300).substr(0, 33);
    LoopbackServer server;
    server.http().Get(R"(/big/(\d+))", [&header](const httplib::Request& request,
                                                 httplib::Response& response) {
        const std::size_t size = LARGEST * static_cast<std::size_t>(std::stoi(request.matches[1])) / IMAGES;
        response.set_content_provider(
            size, "image/png", [&header](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                static const std::string block(65536, 'p');
                if (offset < header.size()) {
                    return sink.write(header.data() + offset, header.size() - offset);
                }
                return sink.write(block.data(), std::min(length, block.size()));
            });
    });
    server.start();
    Json candidates = Json::array();
    for (int i = 1; i <= IMAGES; ++i) {
        candidates.push_back({{"url", server.url("/big/" + std::to_string(i))},
                              {"alt", ""},
                              {"page_url", "https://example.com/"}});
    }
    const Json data = {
        {"pages", {{{"url", "https://example.com/"}, {"title", "Gallery"}, {"images", candidates}}}}};

    long before = 0;
    long peak = 0;
    std::size_t saved = 0;
    for (auto _ : state) {
        ScratchFolder folder;
        const auto images = folder.path() / "images";
        Fetcher fetcher(nullptr);
        StopSignal stop;
        std::ofstream("/proc/self/clear_refs") << "5";
        before = status_kilobytes("VmHWM");
        const Json map = download_images(
            data, images, fetcher,
            [&images](const std::string& line) {
                std::filesystem::remove(images / line.substr(std::string_view("Downloaded image: ").size()));
            },
            stop);
        peak = status_kilobytes("VmHWM");
        saved = map["images"].size();
    }
    state.counters["images_saved"] = static_cast<double>(saved);
    state.counters["hwm_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["hwm_peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["peak_rise_MiB"] = static_cast<double>(peak - before) / 1024.0;
}
BENCHMARK(BM_image_stage_memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
