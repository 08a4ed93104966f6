/*
 * Joins curl's fixed text for an error code with the detail of one case.
 */
#include "net/curl_error.h"

namespace vornquist {

std::string describe(CURLcode code, std::string_view detail) {
    const std::string cause = curl_easy_strerror(code);
    const std::string repeated = ": " + cause;
    if (detail.size() > repeated.size() && detail.ends_with(repeated)) {
        // "while sending: Timeout was reached" ends as "Timeout was reached (while sending)".
        detail.remove_suffix(repeated.size());
    }
    if (detail.empty() || detail == cause) {
        return cause;
    }
    return cause + " (" + std::string(detail) + ")";
}

}  // namespace vornquist
