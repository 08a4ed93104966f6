#pragma once

#include <string>
#include <vector>

namespace vornquist {

// An image reference found on a page. `url` is absolute with an http or https scheme.
struct ImageCandidate {
    std::string url;
    std::string alt;
    std::string page_url;

    bool operator==(const ImageCandidate&) const = default;
};

// One fetched page or downloaded file, as the scrape stage hands it to the knowledge base.
// For a page, `url` is the final address after redirects and `method` the tier label that delivered
// it; for a downloaded file, `url` is the address as requested and `method` is "Direct Download".
struct Page {
    std::string url;
    std::string title;
    std::string text;
    std::vector<ImageCandidate> images;
    std::string method;

    bool operator==(const Page&) const = default;
};

}  // namespace vornquist
