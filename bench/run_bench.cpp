// One whole Custom URLs run of 500 pages from a loopback site, each page with about 20 KB of text:
// every page fetched, extracted and followed by a snapshot of all pages so far, then the package
// written. Reports the run's wall time and the process's peak resident memory.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline/pipeline.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr int PAGES = 500;

// About 20 KB of text in paragraphs, with words that the keyword lists pick up.
std::string article(int number) {
    static const std::vector<std::string> sentences = {
        "Our pump series offers a compact design and includes a stainless steel housing. ",
        "The technical specification lists a voltage of 230 V and a weight of 12.5 kg. ",
        "It is ideal for the food industry and suitable for continuous duty. ",
        "Each assembly uses a ceramic seal as its main wear part. ",
        "Customers report that the system runs quietly for many years. ",
        "Service intervals depend on the capacity and the size of the installation. ",
    };
    std::string html = "<html><head><title>Product " + std::to_string(number) +
                       "</title></head><body><nav><a href=\"/\">Home</a></nav><main>";
    std::size_t text = 0;
    for (int i = 0; text < 20000; ++i) {
        std::string paragraph = "<p>";
        for (int j = 0; j < 5; ++j) {
            const std::string& sentence = sentences[static_cast<std::size_t>(i * 5 + j + number) % sentences.size()];
            paragraph += sentence;
            text += sentence.size();
        }
        html += paragraph + "</p><img src=\"/img/" + std::to_string(number) + "-" + std::to_string(i) +
                ".jpg\" alt=\"Pump view\">";
    }
    return html + "</main></body></html>";
}

void BM_WholeRun(benchmark::State& state) {
    vornquist::testing::LoopbackServer server;
    server.http().Get(R"(/product/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(article(std::stoi(request.matches[1])), "text/html; charset=utf-8");
    });
    server.start();

    for (auto _ : state) {
        vornquist::testing::ScratchFolder scratch;
        vornquist::RunRequest request;
        request.folder = scratch.path() / "bench";
        request.project_name = "bench";
        request.mode = "Custom URLs";
        request.options.provider = "None";
        request.options.images = false;
        request.options.formats = {"kb.json"};
        // A host text of its own for every page (user information counts), so the per-host pacing
        // of 1.5 s never comes into play and the figure is the program's own work.
        for (int n = 1; n <= PAGES; ++n) {
            request.urls.push_back("http://p" + std::to_string(n) + "@" + server.authority() + "/product/" +
                                   std::to_string(n));
        }
        vornquist::RunChannels channels;
        vornquist::work(request, channels);
        std::string final_message;
        while (auto event = channels.events->try_take()) {
            if (event->kind == vornquist::EventKind::done || event->kind == vornquist::EventKind::error) {
                final_message = event->text();
            }
        }
        if (final_message.rfind("Package saved: ", 0) != 0) {
            state.SkipWithError(("the run did not complete: " + final_message).c_str());
            break;
        }
    }
    state.counters["peak_resident_MB"] =
        static_cast<double>(vornquist::testing::status_kilobytes("VmHWM")) / 1024.0;
}
BENCHMARK(BM_WholeRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
