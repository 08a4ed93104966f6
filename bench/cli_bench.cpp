// Start-up of vornquist-cli: from starting the process to its first request reaching a loopback
// server. It covers loading the program and its libraries, reading the options, the form's checks,
// starting the worker, creating the project folder and opening the connection. Beside the wall time,
// the counters give the time the program's threads spent on a processor and waiting for one by then
// (from the scheduler's statistics), since on a busy machine the wait dominates the wall time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include <benchmark/benchmark.h>

#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds that the threads of process `pid` have run on a processor and waited for one, so far.
struct SchedulerTimes {
    double running_ns = 0;
    double waiting_ns = 0;
};

SchedulerTimes scheduler_times(pid_t pid) {
    SchedulerTimes times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "schedstat");
        double running = 0;
        double waiting = 0;
        if (stat >> running >> waiting) {
            times.running_ns += running;
            times.waiting_ns += waiting;
        }
    }
    return times;
}

void BM_CliFirstRequest(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable arrived;
    bool requested = false;
    Clock::time_point first_request;
    SchedulerTimes at_first_request;
    std::atomic<pid_t> child{0};

    vornquist::testing::LoopbackServer server;
    server.http().Get("/page", [&](const httplib::Request&, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            if (!requested) {
                first_request = Clock::now();
                // The program waits for this answer, so its times stand still while they are read.
                pid_t pid = 0;
                while ((pid = child.load()) == 0) {
                    std::this_thread::yield();
                }
                at_first_request = scheduler_times(pid);
                requested = true;
            }
        }
        arrived.notify_all();
        response.set_content(vornquist::testing::filler_page(400, "Page"), "text/html; charset=utf-8");
    });
    server.start();
    vornquist::testing::ScratchFolder scratch;
    double running_ns = 0;
    double waiting_ns = 0;

    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            requested = false;
            child = 0;
        }
        const Clock::time_point start = Clock::now();
        vornquist::testing::ChildProcess cli(VORNQUIST_CLI_PATH,
                                             {"--folder", scratch.path().string(), "--project", "bench",
                                              "--no-images", "--url", server.url("/page")},
                                             scratch.path());
        child = cli.pid();
        std::unique_lock lock(mutex);
        while (!requested) {
            arrived.wait(lock);
        }
        state.SetIterationTime(std::chrono::duration<double>(first_request - start).count());
        running_ns += at_first_request.running_ns;
        waiting_ns += at_first_request.waiting_ns;
        lock.unlock();
        if (cli.wait() != 0) {
            state.SkipWithError("vornquist-cli failed");
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["on_cpu_ms"] = running_ns / runs / 1e6;
    state.counters["waiting_for_cpu_ms"] = waiting_ns / runs / 1e6;
}
BENCHMARK(BM_CliFirstRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
