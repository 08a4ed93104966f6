// The files a site keeps for crawlers, as any bytes: robots.txt rules, a sitemap read as it streams,
// and gzip undone as it streams. The input is used whole as each of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extraction/robots_txt.h"
#include "extraction/sitemap_xml.h"
#include "fetch/gzip_stream.h"
#include "fuzz/fuzz_property.h"

namespace {

using vornquist::fuzz::require;

// What a reader takes of `xml` when it arrives in pieces of `piece_size` bytes.
std::vector<std::pair<vornquist::SitemapKind, std::string>> sitemap_entries(std::string_view xml,
                                                                            std::size_t piece_size) {
    std::vector<std::pair<vornquist::SitemapKind, std::string>> entries;
    vornquist::SitemapReader reader([&entries](vornquist::SitemapKind kind, std::string address) {
        entries.emplace_back(kind, std::move(address));
        return true;
    });
    bool going = true;
    for (std::size_t at = 0; going && at < xml.size(); at += piece_size) {
        going = reader.feed(xml.substr(at, piece_size));
    }
    if (going) {
        reader.finish();
    }
    return entries;
}

void check_robots(std::string_view text) {
    const vornquist::RobotsRules rules = vornquist::RobotsRules::parse(text, "Vornquist");
    require(rules.allows_path("/robots.txt"), "robots.txt itself is always allowed");
    for (const std::string_view path : {"/", "/a/b.html?x=1", "/%E3%83%84*$"}) {
        (void)rules.allows_path(path);
    }
    // Without a Disallow line nothing can be refused.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower.find("disallow") == std::string::npos) {
        require(rules.allows_path("/a/b.html?x=1"), "rules without a Disallow line allow every path");
    }
}

void check_sitemap(std::string_view xml) {
    const auto whole = sitemap_entries(xml, xml.size() + 1);
    for (const auto& [kind, address] : whole) {
        require(kind != vornquist::SitemapKind::unknown, "an entry belongs to a urlset or an index");
        require(!address.empty() && address.size() <= vornquist::MAX_SITEMAP_ADDRESS_BYTES,
                "an address is neither empty nor longer than the bound");
    }
    require(sitemap_entries(xml, 3) == whole, "the pieces a file arrives in do not change what it lists");
}

void check_gzip(std::string_view bytes) {
    std::size_t produced = 0;
    vornquist::GzipStream stream([&produced](std::string_view piece) {
        produced += piece.size();
        if (produced > (std::size_t{1} << 24)) {
            throw std::length_error("bound");  // as a reader's bound cuts a bomb off
        }
    });
    try {
        stream.take(bytes);
        stream.finish();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_robots(input);
    check_sitemap(input);
    check_gzip(input);
    return 0;
}
