/*
 * Ties libcurl's global set-up and clean-up to one object's lifetime.
 */
#include "net/network_library.h"

#include <stdexcept>

#include <curl/curl.h>

#include "net/curl_error.h"

namespace vornquist {

NetworkLibrary::NetworkLibrary() {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        // Throwing here means the destructor never runs, so no clean-up follows.
        throw std::runtime_error("Cannot start the network library: " + describe(code, ""));
    }
}

NetworkLibrary::~NetworkLibrary() {
    curl_global_cleanup();
}

}  // namespace vornquist
