// Start-up of vornquist-cli: from starting the process to its first request reaching a loopback
// server. It covers loading the program and its libraries, reading the options, the form's checks,
// starting the worker, creating the project folder and opening the connection.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_CliFirstRequest(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable arrived;
    bool requested = false;
    Clock::time_point first_request;

    vornquist::testing::LoopbackServer server;
    server.http().Get("/page", [&](const httplib::Request&, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            if (!requested) {
                first_request = Clock::now();
                requested = true;
            }
        }
        arrived.notify_all();
        response.set_content(vornquist::testing::filler_page(400, "Page"), "text/html; charset=utf-8");
    });
    server.start();
    vornquist::testing::ScratchFolder scratch;

    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            requested = false;
        }
        const Clock::time_point start = Clock::now();
        vornquist::testing::ChildProcess cli(VORNQUIST_CLI_PATH,
                                             {"--folder", scratch.path().string(), "--project", "bench",
                                              "--no-images", "--url", server.url("/page")},
                                             scratch.path());
        std::unique_lock lock(mutex);
        while (!requested) {
            arrived.wait(lock);
        }
        state.SetIterationTime(std::chrono::duration<double>(first_request - start).count());
        lock.unlock();
        if (cli.wait() != 0) {
            state.SkipWithError("vornquist-cli failed");
            break;
        }
    }
}
BENCHMARK(BM_CliFirstRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
