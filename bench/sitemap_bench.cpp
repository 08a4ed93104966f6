// Reading a site's sitemaps, without the pacing: a site whose gzipped sitemap lists 50,000 addresses,
// mapped until the map is full at 500; the same sitemap read whole (its addresses on another host, so
// that none of them fills the map); and a sitemap index that, with the files it names, makes the 1,000 files
// a run reads at most. The CPU time is the whole process's (the loopback server only sends bytes made
// beforehand); the memory figure is the rise of the peak resident memory of a child process that maps the
// site once.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline/mapping.h"
#include "pipeline/sitemaps.h"
#include "fetch/fetcher.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process_memory.h"

namespace {

using vornquist::CategoryMap;
using vornquist::Fetcher;
using vornquist::StopSignal;
using vornquist::testing::LoopbackServer;

constexpr int ADDRESS_COUNT = 50'000;
// The index and the files it names make the most files a run reads.
constexpr int INDEX_FILES = static_cast<int>(vornquist::MAX_SITEMAP_FILES) - 1;

std::string urlset(const std::string& root, int first, int count) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (int n = first; n < first + count; ++n) {
        xml += "  <url><loc>" + root + "/products/industrial-pump-" + std::to_string(n) +
               "</loc><lastmod>2026-11-30</lastmod><changefreq>weekly</changefreq><priority>0.8</priority></"
               "url>\n";
    }
    return xml + "</urlset>\n";
}

// A site of one homepage and the sitemap files in `files` (path to body, gzipped where it ends in .gz).
class SitemapSite {
public:
    SitemapSite() {
        server_.http().set_tcp_nodelay(true);
        server_.http().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/") {
                response.set_content(vornquist::testing::filler_page(2000, "Home"), "Text/HTML");
                return;
            }
            const auto found = files_.find(request.path);
            if (found == files_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(found->second, "application/octet-stream");
        });
        server_.start();
    }

    std::string root() const { return "http://" + server_.authority(); }
    void file(const std::string& path, const std::string& body) {
        files_[path] = path.ends_with(".gz") ? vornquist::testing::gzipped(body) : body;
    }

    // One mapping with the sitemap, and how many addresses it recorded.
    std::size_t map() const {
        Fetcher fetcher([](const std::string&) {});
        fetcher.minimum_interval = std::chrono::duration<double>(0);
        const StopSignal stop;
        const CategoryMap map =
            vornquist::crawl(root() + "/", fetcher, [](const std::string&) {}, stop, {}, {.sitemap = true});
        std::size_t recorded = 0;
        for (const auto& [name, urls] : map) {
            recorded += urls.size();
        }
        return recorded;
    }

private:
    std::map<std::string, std::string> files_;
    LoopbackServer server_;  // last, so it stops before the files go
};

void run(benchmark::State& state, const SitemapSite& site, std::size_t expected) {
    std::size_t recorded = 0;
    for (auto _ : state) {
        recorded = site.map();
        benchmark::DoNotOptimize(recorded);
    }
    if (recorded != expected) {
        state.SkipWithError(("recorded " + std::to_string(recorded) + " addresses").c_str());
    }
    const long peak = vornquist::testing::peak_rise_in_child([&site] { site.map(); });
    state.counters["addresses"] = static_cast<double>(recorded);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_SitemapOf50000FillsTheMap(benchmark::State& state) {
    SitemapSite site;
    site.file("/robots.txt", "Sitemap: " + site.root() + "/sitemap.xml.gz\n");
    site.file("/sitemap.xml.gz", urlset(site.root(), 0, ADDRESS_COUNT));
    run(state, site, vornquist::MAX_PAGES);
}
BENCHMARK(BM_SitemapOf50000FillsTheMap)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_SitemapOf50000ReadWhole(benchmark::State& state) {
    SitemapSite site;
    site.file("/robots.txt", "Sitemap: " + site.root() + "/sitemap.xml.gz\n");
    site.file("/sitemap.xml.gz", urlset("http://elsewhere.example", 0, ADDRESS_COUNT));
    run(state, site, 1);  // the homepage alone: every listed address is on another host
}
BENCHMARK(BM_SitemapOf50000ReadWhole)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_SitemapIndexOf1000Files(benchmark::State& state) {
    SitemapSite site;
    std::string index = "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    for (int n = 0; n < INDEX_FILES; ++n) {
        const std::string path = "/sitemaps/part-" + std::to_string(n) + ".xml.gz";
        index += "<sitemap><loc>" + site.root() + path + "</loc></sitemap>";
        // Ten addresses a file on another host, so that every file is read.
        site.file(path, urlset("http://elsewhere.example", n * 10, 10));
    }
    site.file("/sitemap.xml", index + "</sitemapindex>");
    run(state, site, 1);
}
BENCHMARK(BM_SitemapIndexOf1000Files)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
