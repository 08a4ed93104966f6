#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

namespace vornquist {

// One libcurl easy handle with its error buffer, owned alone: it can be neither copied nor moved, since
// curl keeps the buffer's address. Every option and every piece of information goes through a checked
// call whose failure throws std::runtime_error with curl's description of the cause and the option's
// name ("A libcurl function was given a bad argument (while setting URL)"). Internal to net/.
class EasyHandle {
public:
    EasyHandle();
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    template <typename Value>
    void set(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(curl_.get(), option, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(option_failure(code, option));
        }
    }

    template <typename Value>
    void info(CURLINFO item, Value* value) const {
        const CURLcode code = curl_easy_getinfo(curl_.get(), item, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(info_failure(code));
        }
    }

    // Runs one transfer with the options set so far. The result is returned, not thrown, so that the
    // caller can tell its own callbacks' aborts from a failure; `failure` describes the latter.
    CURLcode perform();
    // curl's description of the cause of `code`, with the error buffer's detail of the last transfer.
    std::string failure(CURLcode code) const;

    CURL* get() const { return curl_.get(); }

private:
    static std::string option_failure(CURLcode code, CURLoption option);
    static std::string info_failure(CURLcode code);

    struct Closer {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    std::unique_ptr<CURL, Closer> curl_;
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

// A list of header lines for CURLOPT_HTTPHEADER, owned alone.
class HeaderList {
public:
    // Throws when curl cannot take the line (out of memory).
    void append(const std::string& line);
    curl_slist* get() const { return list_.get(); }

private:
    struct Closer {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, Closer> list_;
};

}  // namespace vornquist
