#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vornquist {

// What a sitemap file lists: the addresses of pages (a "urlset"), or of further sitemap files (a
// "sitemapindex").
enum class SitemapKind { unknown, pages, index };

// Reads one sitemap file as its bytes arrive, without holding the file: each entry's address (the text
// of its "loc") goes to the receiver as soon as its entry is read, in the file's order. Element names
// are matched without their namespace, as sites write them with and without it. The XML is read as far
// as it is well formed; entities are never expanded and nothing is loaded from outside.
//
// Feed the pieces in order, then call `finish` once the file has ended. The receiver returns false
// when it wants no more entries; the reader then stops and `feed` returns false, as it does after the
// first error.
class SitemapReader {
public:
    using Receiver = std::function<bool(SitemapKind kind, std::string address)>;

    explicit SitemapReader(Receiver receive);
    ~SitemapReader();
    SitemapReader(const SitemapReader&) = delete;
    SitemapReader& operator=(const SitemapReader&) = delete;

    // Reads the next piece; false once the reader has stopped.
    bool feed(std::string_view piece);
    // Tells the reader that the file has ended, so that one cut short counts as broken.
    void finish();

    // What the root element says the file is; `unknown` before it, or for another root.
    SitemapKind kind() const;
    std::size_t entries() const;
    // Why the file could not be read to its end ("is not well-formed XML (line 3: …)", "is not a sitemap
    // (its root element is <rss>)"), or empty text.
    const std::string& problem() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The longest address a sitemap entry may give; longer ones are not addresses a site means.
inline constexpr std::size_t MAX_SITEMAP_ADDRESS_BYTES = 2048;

}  // namespace vornquist
