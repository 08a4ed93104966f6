#pragma once

#include <filesystem>
#include <string>

#include "core/log_sink.h"
#include "core/page.h"
#include "retrieval/extraction.h"
#include "retrieval/fetcher.h"

namespace vornquist {

// Turns one address of the scrape stage into a page record. A document or media file is streamed into
// `folder`/downloads; a web page is retrieved through the full chain and reduced to title, text and
// image candidates, with the text of `scope`. Every failure is thrown to the caller.
Page scrape(const std::string& url, Fetcher& fetcher, const LogSink& log, const std::filesystem::path& folder,
            TextScope scope = TextScope::WHOLE_PAGE);

}  // namespace vornquist
