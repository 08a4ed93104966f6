// Mapping speed without the pacing: one whole crawl of a 500-page loopback site, so the figure covers
// the HTTP round trips, decoding, parsing, title and link extraction, normalisation and queueing; and
// the mapping of one hostile page of 3.4 million short attributes, whose target is at most 2 s per 10 MB.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/short_attributes_page.h"
#include "pipeline/mapping.h"
#include "fetch/fetcher.h"
#include "tests/support/loopback_server.h"

namespace {

using vornquist::CategoryMap;
using vornquist::Fetcher;
using vornquist::StopSignal;

constexpr int PAGE_COUNT = 500;
constexpr int MEDIA_COUNT = 40;

const std::vector<std::string> SECTIONS = {"products", "solutions", "company",
                                           "support",  "blog",      "resources"};

std::string page_path(int n) {
    if (n == 0) {
        return "/";
    }
    return "/" + SECTIONS[static_cast<std::size_t>(n) % SECTIONS.size()] + "/topic-" + std::to_string(n);
}

std::string media_path(int n) {
    static const char* const EXTENSIONS[] = {".pdf", ".mp4", ".zip", ".docx"};
    return "/files/asset-" + std::to_string(n) + EXTENSIONS[n % 4];
}

const std::string PARAGRAPH =
    "Our engineers design every <strong>component</strong> for long service in demanding plants, "
    "and each unit is tested at the factory before it ships. Typical installations run for years "
    "with <em>minimal maintenance</em>, and spare parts stay available for a decade after a model "
    "is retired. Ask our team about sizing, certification and on-site commissioning.";

// A page of 10-30 KB with the markup a real site carries: head with scripts and styles, a navigation
// bar, an article with inline links, a table and images, and a footer with legal and outside links.
std::string make_page(int n, std::mt19937& random) {
    std::string html;
    html.reserve(32 * 1024);
    html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>\n  Topic " +
            std::to_string(n) + " | Acme Industrial\n</title>\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += "<link rel=\"stylesheet\" href=\"/static/site.css\"><link rel=\"icon\" href=\"/favicon.ico\">\n";
    html +=
        "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments);}"
        "gtag('js',new Date());if(a<b&&c>d){console.log('<a href=\"/not-a-link\">');}</script>\n";
    html += "<style>body{font-family:sans-serif}nav a{padding:4px 8px}.hero{background:#eee}</style>\n";
    html += "</head><body>\n<header class=\"site-header\"><nav><ul>\n";
    static const char* const NAV[] = {
        "/",     "/products",        "/solutions", "/company/about",     "/support",
        "/blog", "/company/contact", "/resources", "/products/topic-6/", "/solutions/topic-1#overview"};
    for (const char* target : NAV) {
        html += "<li class=\"nav-item\"><a class=\"nav-link\" href=\"" + std::string(target) + "\">" +
                std::string(target) + "</a></li>\n";
    }
    html += "</ul></nav></header>\n<main id=\"content\"><article class=\"post\">\n<h1>Topic " +
            std::to_string(n) + "</h1>\n";

    std::uniform_int_distribution<int> paragraphs(25, 80);
    std::uniform_int_distribution<int> any_page(0, PAGE_COUNT - 1);
    std::uniform_int_distribution<int> link_count(8, 35);
    const int paragraph_count = paragraphs(random);
    const int links = link_count(random);
    for (int p = 0; p < paragraph_count; ++p) {
        html += "<section><p class=\"lead\">" + PARAGRAPH;
        if (p < links) {
            // Absolute, root-relative and relative spellings, some with fragments or trailing slashes.
            const int target = any_page(random);
            std::string href = page_path(target);
            switch (p % 4) {
                case 0:
                    href += "#details";
                    break;
                case 1:
                    href = target == 0 ? "/" : href + "/";
                    break;
                case 2:
                    href = "../" + href.substr(1);  // from "/section/topic-n" this climbs to the root
                    break;
                default:
                    break;
            }
            html += " See <a href=\"" + href + "\" title=\"related\">related topic " +
                    std::to_string(target) + "</a>.";
        }
        html +=
            "</p>\n<img src=\"/images/photo-" + std::to_string(p) + ".jpg\" alt=\"Photo\" loading=\"lazy\">";
        html += "</section>\n";
        if (p == 3) {
            html +=
                "<table class=\"specs\"><tr><th>Rating</th><td>400 V</td></tr><tr><th>Weight</th>"
                "<td>12 kg</td></tr><tr><th>Protection</th><td>IP65</td></tr></table>\n";
        }
    }
    // Every page links its successor, so the whole site is reachable; one page in five carries media.
    html += "<p><a href=\"" + page_path((n + 1) % PAGE_COUNT) + "\">Next topic</a></p>\n";
    if (n % 5 == 0) {
        const int media = (n / 5) % MEDIA_COUNT;
        html += "<p><a href=\"" + media_path(media) + "\">Download the datasheet</a></p>\n";
        html += "<video controls><source src=\"" + media_path((media + 1) % MEDIA_COUNT) +
                "\" type=\"video/mp4\"></video>\n";
    }
    html +=
        "</article></main>\n<footer><ul><li><a href=\"/company/privacy\">Privacy</a></li>"
        "<li><a href=\"/company/terms\">Terms</a></li><li><a href=\"mailto:info@acme.example\">Mail</a></li>"
        "<li><a href=\"https://social.example/acme\">Follow us</a></li>"
        "<li><a href=\"javascript:void(0)\">Cookie settings</a></li></ul></footer>\n</body></html>\n";
    return html;
}

// The site's pages by path; the short section addresses of the navigation bar are pages as well.
std::unordered_map<std::string, std::string> make_site() {
    std::mt19937 random(20240601);
    std::unordered_map<std::string, std::string> site;
    for (int n = 0; n < PAGE_COUNT; ++n) {
        site[page_path(n)] = make_page(n, random);
    }
    for (const char* path : {"/products", "/solutions", "/company/about", "/support", "/blog",
                             "/company/contact", "/resources", "/company/privacy", "/company/terms"}) {
        site[path] = make_page(0, random);
    }
    return site;
}

// One whole mapping from `home`, with a fresh fetcher that does not wait between requests.
CategoryMap crawl_without_pacing(const std::string& home) {
    Fetcher fetcher([](const std::string&) {});
    fetcher.minimum_interval = std::chrono::duration<double>(0);
    const StopSignal stop;
    return vornquist::crawl(
        home, fetcher, [](const std::string&) {}, stop);
}

void BM_CrawlLoopbackSite(benchmark::State& state) {
    const auto site = make_site();
    std::size_t bytes = 0;
    for (const auto& [path, body] : site) {
        bytes += body.size();
    }
    vornquist::testing::LoopbackServer server;
    server.http().set_tcp_nodelay(true);
    server.http().Get(".*", [&site](const httplib::Request& request, httplib::Response& response) {
        const auto found = site.find(request.path);
        if (found == site.end()) {
            response.status = 404;
            return;
        }
        // The media type in capitals (legal, since it is case-insensitive) keeps cpp-httplib from
        // brotli-compressing every page at top quality on the fly, which costs the server ten times what
        // the crawler spends and would swamp the figure; a real site sends its pages from a cache.
        response.set_content(found->second, "Text/HTML; charset=utf-8");
    });
    server.start();

    std::size_t recorded = 0;
    std::size_t media = 0;
    for (auto _ : state) {
        const CategoryMap map = crawl_without_pacing(server.url("/"));
        recorded = 0;
        media = 0;
        for (const auto& [name, urls] : map) {
            recorded += urls.size();
            for (const std::string& url : urls) {
                media += url.find("/files/") != std::string::npos ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(recorded);
    }
    const double pages = static_cast<double>(recorded - media);
    state.counters["addresses"] = static_cast<double>(recorded);
    state.counters["pages_fetched"] = pages;
    state.counters["pages_per_second"] =
        benchmark::Counter(pages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["avg_page_KB"] = static_cast<double>(bytes) / static_cast<double>(site.size()) / 1024.0;
}
BENCHMARK(BM_CrawlLoopbackSite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A site of one page: the hostile page as its homepage. The page holds no links, so the crawl is one
// retrieval and one read of the page.
void BM_CrawlShortAttributesPage(benchmark::State& state) {
    const std::string page = vornquist::bench::elements_of_short_attributes();
    vornquist::testing::LoopbackServer server;
    server.http().set_tcp_nodelay(true);
    server.http().Get("/", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "Text/HTML; charset=utf-8");  // uncompressed, as above
    });
    server.start();

    std::size_t recorded = 0;
    for (auto _ : state) {
        const CategoryMap map = crawl_without_pacing(server.url("/"));
        recorded = 0;
        for (const auto& [name, urls] : map) {
            recorded += urls.size();
        }
        benchmark::DoNotOptimize(recorded);
    }
    if (recorded != 1) {
        state.SkipWithError("the hostile page was not recorded");
    }
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
    // Seconds per 10 MB (10 × 2^20 bytes): the target is at most 2.
    state.counters["s_per_10MB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(page.size()) /
                               vornquist::bench::HOSTILE_SIZE,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CrawlShortAttributesPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalizeUrl(benchmark::State& state) {
    const std::vector<std::string> urls = {
        "HTTPS://www.Example.com/products/topic-12/#details",
        "http://www.example.com/blog/topic-4;jsessionid=1234?utm_source=mail&x=",
        "  http://www.example.com/über uns/a b\t/ ",
    };
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vornquist::normalize_url(urls[i++ % urls.size()]));
    }
}
BENCHMARK(BM_NormalizeUrl);

}  // namespace
