// Keeping a 500-page package current against a loopback site: an update of a site where nothing
// changed (with and without validators), and a resume of a run killed at page 401. Reports the model
// calls, the pages sent whole (each parsed once, the only pages parsed), the requests, and the CPU time
// of the run's thread, which includes the client's side of every request.

#include <signal.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline/pipeline.h"
#include "tests/support/fake_provider.h"
#include "tests/support/forked.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace vornquist;

constexpr int PAGES = 500;

// About 20 KB of text, the same for a page number every time.
std::string article(int number) {
    std::string html = "<html><head><title>Product " + std::to_string(number) + "</title></head><body><main>";
    for (int i = 0; i < 40; ++i) {
        html += "<p>Pump " + std::to_string(number) +
                " offers a compact design and includes a stainless steel housing. The technical "
                "specification lists a voltage of 230 V and a weight of 12.5 kg. It is ideal for the "
                "food industry. Each assembly uses a ceramic seal as its main wear part. " +
                std::to_string(i) + "</p>";
    }
    return html + "</main></body></html>";
}

// The loopback site, counting whole answers and 304s, and the fake model counting its calls.
struct Bench {
    explicit Bench(bool validators) {
        server.http().Get(R"(/product/(\d+))",
                          [this, validators](const httplib::Request& request, httplib::Response& response) {
                              const int number = std::stoi(request.matches[1]);
                              ++requests;
                              if (number == kill_at && child.load() != 0) {
                                  kill(child.load(), SIGKILL);
                                  response.status = 503;
                                  return;
                              }
                              const std::string etag = "\"v1-" + std::to_string(number) + "\"";
                              if (validators && request.get_header_value("If-None-Match") == etag) {
                                  ++not_modified;
                                  response.status = 304;
                                  return;
                              }
                              ++whole;
                              if (validators) {
                                  response.set_header("ETag", etag);
                              }
                              response.set_content(article(number), "text/html; charset=utf-8");
                          });
        server.start();
        provider.reply_content(
            R"({"summary":"A pump.","features":[{"statement":"Compact","evidence":"a compact design"}]})");
    }

    RunRequest request() const {
        RunRequest made;
        made.folder = scratch.path() / "bench";
        made.project_name = "bench";
        made.mode = "Custom URLs";
        made.options.images = false;
        made.options.formats = {"kb.json"};
        made.options.provider = "Custom OpenAI-compatible API";
        made.options.model = "bench-model";
        made.options.endpoint = provider.url("/v1/chat/completions");
        // A host text of its own for every page, so the per-host pacing never comes into play.
        for (int n = 1; n <= PAGES; ++n) {
            made.urls.push_back("http://p" + std::to_string(n) + "@" + server.authority() + "/product/" +
                                std::to_string(n));
        }
        return made;
    }

    void reset() {
        requests = 0;
        whole = 0;
        not_modified = 0;
    }

    testing::ScratchFolder scratch;
    testing::LoopbackServer server;
    testing::FakeProvider provider;
    std::atomic<int> requests{0};
    std::atomic<int> whole{0};
    std::atomic<int> not_modified{0};
    int kill_at = 0;
    std::atomic<pid_t> child{0};
};

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `work` on this thread; the final event's text, and the CPU time the run took on this thread.
std::string run(const RunRequest& request, double& cpu_seconds) {
    RunChannels channels;
    const double before = thread_cpu_seconds();
    work(request, channels);
    cpu_seconds = thread_cpu_seconds() - before;
    std::string final_text;
    while (auto event = channels.events->try_take()) {
        if (event->kind == EventKind::done || event->kind == EventKind::error) {
            final_text = event->text();
        }
    }
    return final_text;
}

void BM_UpdateUnchangedSite(benchmark::State& state) {
    const bool validators = state.range(0) != 0;
    Bench bench(validators);
    double cpu = 0;
    if (run(bench.request(), cpu).rfind("Package saved: ", 0) != 0) {
        state.SkipWithError("the first run did not complete");
        return;
    }
    RunRequest update = bench.request();
    update.start = StartKind::update;
    for (auto _ : state) {
        bench.reset();
        const std::size_t calls = bench.provider.requests().size();
        if (run(update, cpu).rfind("Package saved: ", 0) != 0) {
            state.SkipWithError("the update did not complete");
            break;
        }
        state.counters["model_calls"] = static_cast<double>(bench.provider.requests().size() - calls);
        state.counters["pages_sent_whole"] = bench.whole.load();
        state.counters["answered_304"] = bench.not_modified.load();
        state.counters["run_thread_cpu_s"] = cpu;
    }
}
BENCHMARK(BM_UpdateUnchangedSite)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ResumeAtPage400(benchmark::State& state) {
    Bench bench(false);
    RunRequest asked = bench.request();
    asked.options.provider = "None";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(asked.folder);
        bench.kill_at = 401;
        testing::run_killable(bench.child, [&] {
            RunChannels channels;
            work(asked, channels);
        });
        bench.kill_at = 0;
        bench.reset();
        state.ResumeTiming();
        RunRequest resume = asked;
        resume.start = StartKind::resume;
        double cpu = 0;
        if (run(resume, cpu).rfind("Package saved: ", 0) != 0) {
            state.SkipWithError("the resumed run did not complete");
            break;
        }
        state.counters["page_requests"] = bench.requests.load();
        state.counters["run_thread_cpu_s"] = cpu;
    }
}
BENCHMARK(BM_ResumeAtPage400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
