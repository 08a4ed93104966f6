// What one browser tier call costs above the page's own load: starting chromedriver, the browser session,
// quitting, ending every process and removing the temporary folder. The first benchmark times whole
// `browser_basic` calls on a small loopback page; the second times loading that page in a browser that
// is already running. Their difference is the overhead.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fetch/browser.h"
#include "fetch/fetcher.h"
#include "fetch/webdriver.h"
#include "tests/support/loopback_server.h"

namespace {

using vornquist::Fetcher;

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Ten runs of one iteration each, in wall-clock milliseconds, reported as minimum, median and mean.
void ten_single_runs(benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(1)
        ->Repetitions(10)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", minimum)
        ->ReportAggregatesOnly(true);
}

struct Programs {
    std::filesystem::path driver;
    std::filesystem::path browser;
    std::filesystem::path temporary_root;
};

// chromedriver and chromium as the browser tiers find them; without them the benchmark is skipped.
std::optional<Programs> installed_programs(benchmark::State& state) {
    const vornquist::BrowserPlaces places = vornquist::default_browser_places();
    const auto driver = vornquist::find_program("chromedriver", places.search_path);
    const auto browser = vornquist::find_program("chromium", places.search_path);
    if (!driver || !browser) {
        state.SkipWithError("chromedriver and chromium must be on PATH");
        return std::nullopt;
    }
    return Programs{*driver, *browser, places.temporary_root};
}

const std::vector<std::string> SWITCHES = {"--headless=new", "--disable-gpu", "--no-sandbox"};

// A small page (2000 characters of text) on a loopback server that lives as long as the program.
std::string page_url() {
    static vornquist::testing::LoopbackServer server;
    static const std::string url = [] {
        server.http().Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(vornquist::testing::filler_page(2000, "Benchmark page"), "text/html");
        });
        server.start();
        return server.url("/page");
    }();
    return url;
}

void BM_BrowserTierCall(benchmark::State& state) {
    const std::string url = page_url();
    Fetcher fetcher(nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fetcher.browser_basic(url));
    }
}
BENCHMARK(BM_BrowserTierCall)->Apply(ten_single_runs);

void BM_PageLoadInRunningBrowser(benchmark::State& state) {
    const std::string url = page_url();
    const std::optional<Programs> programs = installed_programs(state);
    if (!programs) {
        return;
    }
    vornquist::DriverProcess driver(programs->driver, programs->temporary_root, std::chrono::seconds(20));
    vornquist::WebDriver browser(driver.address());
    browser.new_session(programs->browser.string(), SWITCHES, vornquist::Json::object());
    browser.set_timeouts(std::chrono::seconds(15));
    for (auto _ : state) {
        browser.navigate(url);
        benchmark::DoNotOptimize(browser.page_source());
        benchmark::DoNotOptimize(browser.current_url());
        // Leave the page, so that the next load is a load and not a no-op.
        state.PauseTiming();
        browser.navigate("about:blank");
        state.ResumeTiming();
    }
    browser.quit();
    driver.stop();
}
BENCHMARK(BM_PageLoadInRunningBrowser)->Apply(ten_single_runs);

// The same call taken apart with the client and the driver process directly, each phase as a counter
// in milliseconds, to show where the overhead goes.
void BM_TierCallByPhase(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string url = page_url();
    const std::optional<Programs> programs = installed_programs(state);
    if (!programs) {
        return;
    }
    const auto milliseconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        vornquist::DriverProcess driver(programs->driver, programs->temporary_root, std::chrono::seconds(20));
        const Clock::time_point driver_ready = Clock::now();
        vornquist::WebDriver browser(driver.address());
        browser.new_session(programs->browser.string(), SWITCHES, vornquist::Json::object());
        const Clock::time_point session_ready = Clock::now();
        browser.set_timeouts(std::chrono::seconds(15));
        browser.navigate(url);
        benchmark::DoNotOptimize(browser.page_source());
        const Clock::time_point page_read = Clock::now();
        browser.quit();
        const Clock::time_point quit = Clock::now();
        driver.stop();
        const Clock::time_point stopped = Clock::now();
        state.counters["driver_ms"] = milliseconds(start, driver_ready);
        state.counters["session_ms"] = milliseconds(driver_ready, session_ready);
        state.counters["page_ms"] = milliseconds(session_ready, page_read);
        state.counters["quit_ms"] = milliseconds(page_read, quit);
        state.counters["cleanup_ms"] = milliseconds(quit, stopped);
    }
}
BENCHMARK(BM_TierCallByPhase)->Apply(ten_single_runs);

}  // namespace
