/*
 * Breaks an address into comparable parts with curl's own URL parser. The parser handle and the
 * strings it returns are curl's allocations, so each gets an owner that releases it through curl's
 * matching call, on a throw as well.
 */
#include "net/origin.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>

#include "net/curl_error.h"

namespace vornquist {

namespace {

struct UrlCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextCloser {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

Origin origin_of(const std::string& address) {
    std::unique_ptr<CURLU, UrlCloser> url(curl_url());
    if (!url) {
        throw std::runtime_error(describe(CURLE_OUT_OF_MEMORY, ""));
    }
    // With no flags curl guesses no scheme, so "example.com/a" fails here.
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
    if (parsed != CURLUE_OK) {
        throw std::runtime_error(std::string("Cannot read the address: ") + curl_url_strerror(parsed));
    }
    Origin origin;
    const std::pair<CURLUPart, std::string*> parts[] = {
        {CURLUPART_SCHEME, &origin.scheme}, {CURLUPART_HOST, &origin.host}, {CURLUPART_PORT, &origin.port}};
    for (const auto& [part, text] : parts) {
        char* value = nullptr;
        if (curl_url_get(url.get(), part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value != nullptr) {
            const std::unique_ptr<char, CurlTextCloser> owned(value);
            *text = value;
            // `std::tolower` is undefined for negative values, hence the unsigned parameter.
            std::transform(text->begin(), text->end(), text->begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
    }
    return origin;
}

}  // namespace vornquist
