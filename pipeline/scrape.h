#pragma once

#include <filesystem>
#include <string>

#include "core/log_sink.h"
#include "core/page.h"
#include "extraction/extraction.h"
#include "fetch/fetcher.h"

namespace vornquist {

// Turns one address of the scrape stage into a page record. A document or media file is streamed into
// `folder`/downloads; a web page is retrieved through the full chain and reduced to title, text and
// image candidates, with the text of `scope`. Every failure is thrown to the caller.
Page scrape(const std::string& url, Fetcher& fetcher, const LogSink& log, const std::filesystem::path& folder,
            TextScope scope = TextScope::WHOLE_PAGE);

// One address scraped with what an earlier run learned of it: what came back, and how to recognise it
// next time.
struct ScrapeResult {
    Page page;
    // The validators the page or file was served with; empty when the server sent none or a browser
    // tier delivered it.
    Validators validators;
    // A fingerprint of what was read: of the extracted title, text and image candidates of a page, of
    // the bytes of a downloaded file. Empty when nothing was read.
    std::string content_hash;
    // The server answered 304 to `earlier`: nothing was read and no file was written. Of a web page's
    // `page` only `url` is set, to the address after redirects, as a fresh read would record it; a
    // file's `page` is empty.
    bool not_modified = false;
};

// `scrape`, asking only for a page or file changed since it was served with `earlier` (when that holds
// validators).
ScrapeResult scrape_if_changed(const std::string& url, const Validators& earlier, Fetcher& fetcher,
                               const LogSink& log, const std::filesystem::path& folder,
                               TextScope scope = TextScope::WHOLE_PAGE);

// The fingerprint of a page record's extracted content, as `scrape_if_changed` makes it.
std::string page_hash(const Page& page);

}  // namespace vornquist
