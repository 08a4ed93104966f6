/*
 * Wraps libcurl's easy handle and header list so that failures carry a described cause. The
 * constructor registers the error buffer, a transfer may fill it, and `failure` reads it, so ask
 * before the next `perform`.
 */
#include "net/easy_handle.h"

#include "net/curl_error.h"

namespace vornquist {

EasyHandle::EasyHandle() : curl_(curl_easy_init()) {
    if (!curl_) {
        throw std::runtime_error("Cannot start the HTTP client");
    }
    set(CURLOPT_ERRORBUFFER, error_buffer_.data());
}

CURLcode EasyHandle::perform() {
    // Without this, a failure for which curl writes no detail could show an earlier transfer's
    // text.
    error_buffer_[0] = '\0';
    return curl_easy_perform(curl_.get());
}

std::string EasyHandle::failure(CURLcode code) const {
    return describe(code, error_buffer_.data());
}

std::string EasyHandle::option_failure(CURLcode code, CURLoption option) {
    const curl_easyoption* known = curl_easy_option_by_id(option);
    return describe(code, known != nullptr ? std::string("while setting ") + known->name : std::string());
}

std::string EasyHandle::info_failure(CURLcode code) {
    return describe(code, "while reading the transfer's information");
}

void HeaderList::append(const std::string& line) {
    // Appending returns the head of the list, a new one only for the first line.
    curl_slist* head = curl_slist_append(list_.get(), line.c_str());
    if (head == nullptr) {
        throw std::runtime_error(describe(CURLE_OUT_OF_MEMORY, ""));
    }
    // Resetting to the head already owned would free the list still in use.
    if (!list_) {
        list_.reset(head);
    }
}

}  // namespace vornquist
