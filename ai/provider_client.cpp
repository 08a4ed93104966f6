#include "ai/provider_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "core/json.h"
#include "core/providers.h"
#include "core/unicode.h"
#include "core/url.h"

namespace vornquist {

namespace {

constexpr double TEMPERATURE = 0.1;
constexpr int CLAUDE_MAX_TOKENS = 1800;
constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
constexpr std::string_view AZURE_API_VERSION = "2024-10-21";
constexpr int MAX_REDIRECTS = 30;
constexpr std::size_t ERROR_BODY_LENGTH = 200;
// What a key is replaced with wherever it would otherwise show up in a message.
constexpr std::string_view KEY_PLACEHOLDER = "[API key]";

using Family = ProviderFamily;

// A name outside the provider table is sent as an OpenAI-compatible server expects it.
Family family_of(std::string_view provider) {
    const Provider* entry = find_provider(provider);
    return entry != nullptr ? entry->family : Family::openai_compatible;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// One step of a reply path: a key of an object, or (without a key) the first element of an array.
struct PathStep {
    std::string_view key;
    bool first_element() const { return key.empty(); }
};
constexpr PathStep FIRST{};

struct ProviderRequest {
    std::string address;
    Headers headers;
    Json body;
    std::vector<PathStep> reply_path;
    bool carries_key = false;  // in a header or in the address
};

Json message_list(const std::string& instructions, const std::string& prompt) {
    return Json::array({
        Json{{"role", "system"}, {"content", instructions}},
        Json{{"role", "user"}, {"content", prompt}},
    });
}

// The body of Cohere, Azure OpenAI and the OpenAI-compatible family.
Json json_object_chat(const std::string& model, const std::string& instructions, const std::string& prompt) {
    return Json{
        {"model", model},
        {"temperature", TEMPERATURE},
        {"response_format", Json{{"type", "json_object"}}},
        {"messages", message_list(instructions, prompt)},
    };
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

ProviderRequest build_request(const std::string& provider, const std::string& key, const std::string& model,
                              const std::string& endpoint, const std::string& instructions,
                              const std::string& prompt, const ProviderClientSettings& settings) {
    static constexpr std::string_view JSON_TYPE = "application/json";
    ProviderRequest request;
    switch (family_of(provider)) {
        case Family::gemini:
            request.address =
                settings.gemini_base + "/v1beta/models/" + model + ":generateContent?key=" + key;
            request.headers = {{"Content-Type", std::string(JSON_TYPE)}};
            request.body = Json{
                {"contents", Json::array({Json{
                                 {"role", "user"},
                                 {"parts", Json::array({Json{{"text", instructions + "\n\n" + prompt}}})}}})},
                {"generationConfig", Json{{"temperature", TEMPERATURE}, {"responseMimeType", JSON_TYPE}}},
            };
            request.reply_path = {{"candidates"}, FIRST, {"content"}, {"parts"}, FIRST, {"text"}};
            request.carries_key = true;
            break;
        case Family::claude:
            request.address = endpoint;
            request.headers = {{"x-api-key", key},
                               {"anthropic-version", std::string(ANTHROPIC_VERSION)},
                               {"content-type", std::string(JSON_TYPE)}};
            request.body = Json{
                {"model", model},
                {"max_tokens", CLAUDE_MAX_TOKENS},
                {"temperature", TEMPERATURE},
                {"system", instructions},
                {"messages", Json::array({Json{{"role", "user"}, {"content", prompt}}})},
            };
            request.reply_path = {{"content"}, FIRST, {"text"}};
            request.carries_key = true;
            break;
        case Family::cohere:
            request.address = endpoint;
            request.headers = {{"Authorization", "Bearer " + key}, {"content-type", std::string(JSON_TYPE)}};
            request.body = json_object_chat(model, instructions, prompt);
            request.reply_path = {{"message"}, {"content"}, FIRST, {"text"}};
            request.carries_key = true;
            break;
        case Family::ollama:
            request.address = endpoint;
            request.headers = {{"Content-Type", std::string(JSON_TYPE)}};
            request.body = Json{
                {"model", model},  {"messages", message_list(instructions, prompt)}, {"format", "json"},
                {"stream", false}, {"options", Json{{"temperature", TEMPERATURE}}},
            };
            request.reply_path = {{"message"}, {"content"}};
            break;
        case Family::azure:
            request.address = without_trailing_slashes(endpoint) + "/openai/deployments/" + model +
                              "/chat/completions?api-version=" + std::string(AZURE_API_VERSION);
            request.headers = {{"api-key", key}, {"content-type", std::string(JSON_TYPE)}};
            request.body = json_object_chat(model, instructions, prompt);
            request.reply_path = {{"choices"}, FIRST, {"message"}, {"content"}};
            request.carries_key = true;
            break;
        case Family::openai_compatible:
            request.address = endpoint;
            request.headers = {{"content-type", std::string(JSON_TYPE)}};
            if (!key.empty()) {
                request.headers.emplace_back("Authorization", "Bearer " + key);
                request.carries_key = true;
            }
            request.body = json_object_chat(model, instructions, prompt);
            request.reply_path = {{"choices"}, FIRST, {"message"}, {"content"}};
            break;
    }
    return request;
}

// The value at `path` in the reply, which must be text.
std::string text_at(const Json& reply, const std::vector<PathStep>& path) {
    const Json* value = &reply;
    std::string where = "the reply";
    std::string trail;
    for (const PathStep& step : path) {
        if (step.first_element()) {
            if (!value->is_array()) {
                throw std::runtime_error("Unexpected reply: " + where + " is " + value->type_name() +
                                         ", not a list");
            }
            if (value->empty()) {
                throw std::runtime_error("Unexpected reply: " + where + " is an empty list");
            }
            value = &value->front();
            trail += "[0]";
        } else {
            if (!value->is_object()) {
                throw std::runtime_error("Unexpected reply: " + where + " is " + value->type_name() +
                                         ", not an object");
            }
            const auto member = value->find(step.key);
            if (member == value->end()) {
                throw std::runtime_error("Unexpected reply: no \"" + std::string(step.key) + "\" in " +
                                         where);
            }
            value = &*member;
            trail += (trail.empty() ? "" : ".") + std::string(step.key);
        }
        where = trail;
    }
    if (!value->is_string()) {
        throw std::runtime_error("Unexpected reply: " + where + " is " + value->type_name() + ", not text");
    }
    return value->get<std::string>();
}

// ---- The HTTP side: one libcurl handle per call ----

struct EasyCloser {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextCloser {
    void operator()(char* text) const { curl_free(text); }
};

// curl's description of the cause, with the detail of its error buffer when that adds anything.
std::string describe(CURLcode code, std::string_view detail) {
    const std::string cause = curl_easy_strerror(code);
    if (detail.empty() || detail == cause) {
        return cause;
    }
    return cause + " (" + std::string(detail) + ")";
}

// Scheme, host and port (the default one filled in) of an absolute address, in curl's normal form.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

Origin origin_of(const std::string& address) {
    std::unique_ptr<CURLU, UrlCloser> url(curl_url());
    if (!url) {
        throw std::runtime_error(describe(CURLE_OUT_OF_MEMORY, ""));
    }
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
            std::transform(text->begin(), text->end(), text->begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
    }
    return origin;
}

struct Reply {
    long status = 0;
    std::string content_type;
    std::string body;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Ends a transfer once no byte has gone out or come in for `limit`: a bound on every wait for the reply
// that leaves a long, steady one alone. libcurl's own low-speed check averages over several seconds, so
// the bytes of the request body would hide the first seconds of silence.
struct IdleWatch {
    std::chrono::seconds limit{0};
    std::chrono::steady_clock::time_point last_progress;
    curl_off_t bytes_seen = 0;
    bool expired = false;

    void start() {
        last_progress = std::chrono::steady_clock::now();
        bytes_seen = 0;
        expired = false;
    }
};

int watch_progress(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                   curl_off_t uploaded) {
    (void)download_total;
    (void)upload_total;
    auto& watch = *static_cast<IdleWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != watch.bytes_seen) {
        watch.bytes_seen = downloaded + uploaded;
        watch.last_progress = now;
    } else if (now - watch.last_progress >= watch.limit) {
        watch.expired = true;
        return 1;
    }
    return 0;
}

class Transfer {
public:
    Transfer() : curl_(curl_easy_init()) {
        if (!curl_) {
            throw std::runtime_error("Cannot start the HTTP client");
        }
        set(CURLOPT_ERRORBUFFER, error_buffer_.data());
        // Worker threads must not get SIGALRM from name resolution time limits.
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // Each redirect is looked at before it is followed (see `post`).
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_ACCEPT_ENCODING, "");
        set(CURLOPT_WRITEFUNCTION, &append_body);
        set(CURLOPT_XFERINFOFUNCTION, &watch_progress);
        set(CURLOPT_XFERINFODATA, &watch_);
        set(CURLOPT_NOPROGRESS, 0L);
    }

    // POSTs `body` to `address` and returns the final reply after same-origin redirects. 307 and 308
    // repeat the POST; 301, 302 and 303 go on with a GET without body, as browsers do.
    Reply post(const std::string& address, const Headers& headers, const std::string& body,
               std::chrono::seconds limit, bool carries_key) {
        set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(limit.count()));
        watch_.limit = limit;

        const auto post_headers = header_list(headers, false);
        const auto get_headers = header_list(headers, true);
        std::string current = wire_address(address);
        bool posting = true;
        for (int redirects = 0;; ++redirects) {
            if (posting) {
                set(CURLOPT_POST, 1L);
                set(CURLOPT_POSTFIELDS, body.data());
                set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                set(CURLOPT_HTTPHEADER, post_headers.get());
            } else {
                set(CURLOPT_HTTPGET, 1L);
                set(CURLOPT_HTTPHEADER, get_headers.get());
            }
            Reply reply = perform(current);
            const char* location = nullptr;
            info(CURLINFO_REDIRECT_URL, &location);
            const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                                  reply.status == 307 || reply.status == 308;
            if (!redirect || location == nullptr) {
                return reply;
            }
            if (redirects == MAX_REDIRECTS) {
                throw std::runtime_error("Exceeded " + std::to_string(MAX_REDIRECTS) + " redirects.");
            }
            const std::string next = location;
            const Origin target = origin_of(next);
            if (carries_key && !(target == origin_of(current))) {
                throw std::runtime_error("The provider redirected the request to another host (" +
                                         target.scheme + "://" + target.host + ":" + target.port +
                                         "); it was not followed, so that the API key goes nowhere else.");
            }
            if (reply.status != 307 && reply.status != 308) {
                posting = false;
            }
            current = next;
        }
    }

private:
    template <typename Value>
    void set(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(curl_.get(), option, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(describe(code, ""));
        }
    }

    template <typename Value>
    void info(CURLINFO item, Value* value) {
        const CURLcode code = curl_easy_getinfo(curl_.get(), item, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(describe(code, ""));
        }
    }

    // Without the body's content type when the body is dropped. "Expect:" keeps curl from waiting for a
    // "100 Continue" before a large body.
    static std::unique_ptr<curl_slist, ListCloser> header_list(const Headers& headers, bool without_body) {
        std::unique_ptr<curl_slist, ListCloser> list;
        auto append = [&list](const std::string& line) {
            curl_slist* head = curl_slist_append(list.get(), line.c_str());
            if (head == nullptr) {
                throw std::runtime_error(describe(CURLE_OUT_OF_MEMORY, ""));
            }
            if (!list) {
                list.reset(head);
            }
        };
        for (const auto& [name, value] : headers) {
            if (without_body && (name == "content-type" || name == "Content-Type")) {
                continue;
            }
            append(name + ": " + value);
        }
        append("Expect:");
        return list;
    }

    Reply perform(const std::string& address) {
        // Without a scheme curl would guess one.
        if (address.find("://") == std::string::npos) {
            throw std::runtime_error(describe(CURLE_URL_MALFORMAT, "the address has no scheme"));
        }
        Reply reply;
        set(CURLOPT_URL, address.c_str());
        set(CURLOPT_WRITEDATA, &reply.body);
        error_buffer_[0] = '\0';
        watch_.start();
        const CURLcode code = curl_easy_perform(curl_.get());
        if (code == CURLE_ABORTED_BY_CALLBACK && watch_.expired) {
            throw std::runtime_error(
                describe(CURLE_OPERATION_TIMEDOUT,
                         "no reply data for " + std::to_string(watch_.limit.count()) + " seconds"));
        }
        if (code != CURLE_OK) {
            throw std::runtime_error(describe(code, error_buffer_.data()));
        }
        info(CURLINFO_RESPONSE_CODE, &reply.status);
        const char* content_type = nullptr;
        info(CURLINFO_CONTENT_TYPE, &content_type);
        if (content_type != nullptr) {
            reply.content_type = content_type;
        }
        return reply;
    }

    std::unique_ptr<CURL, EasyCloser> curl_;
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
    IdleWatch watch_;
};

// The reply body as text: in the character set its content type names, UTF-8 otherwise, with
// undecodable bytes replaced.
std::string decoded_text(const Reply& reply) {
    std::string type = reply.content_type;
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t charset = type.find("charset=");
    if (charset != std::string::npos) {
        std::string label = type.substr(charset + 8);
        label = label.substr(0, label.find(';'));
        label.erase(std::remove(label.begin(), label.end(), '"'), label.end());
        if (auto text = unicode::decode(reply.body, unicode::trim(label))) {
            return *text;
        }
    }
    return unicode::make_valid_utf8(reply.body);
}

// Every form in which the key could appear in a message: as typed (trimmed), as it goes on the wire,
// and fully percent-encoded. Longest first, so no form is left half replaced.
std::vector<std::string> key_forms(const std::string& key) {
    std::vector<std::string> forms;
    if (key.empty()) {
        return forms;
    }
    forms.push_back(key);
    forms.push_back(wire_address(key));
    if (char* escaped = curl_easy_escape(nullptr, key.data(), static_cast<int>(key.size()))) {
        const std::unique_ptr<char, CurlTextCloser> owned(escaped);
        forms.emplace_back(escaped);
    }
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

std::string without_key(std::string message, const std::vector<std::string>& forms) {
    for (const std::string& form : forms) {
        for (std::size_t at = message.find(form); at != std::string::npos;
             at = message.find(form, at + KEY_PLACEHOLDER.size())) {
            message.replace(at, form.size(), KEY_PLACEHOLDER);
        }
    }
    return message;
}

std::string call(const std::string& provider, const std::string& key, const std::string& model,
                 const std::string& endpoint, const std::string& instructions, const std::string& prompt,
                 const ProviderClientSettings& settings) {
    // A line break in a header value would start a header of the client's choosing.
    if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        throw std::runtime_error("The API key holds a line break or another control character.");
    }
    const ProviderRequest request =
        build_request(provider, key, model, endpoint, instructions, prompt, settings);
    const std::string body = request.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::chrono::seconds limit =
        settings.time_limit.count() > 0 ? settings.time_limit : provider_time_limit(provider);

    Transfer transfer;
    const Reply reply = transfer.post(request.address, request.headers, body, limit, request.carries_key);
    if (reply.status >= 400) {
        throw std::runtime_error("HTTP " + std::to_string(reply.status) + ": " +
                                 std::string(unicode::cut(decoded_text(reply), ERROR_BODY_LENGTH)));
    }
    return text_at(Json::parse(reply.body), request.reply_path);
}

}  // namespace

std::chrono::seconds provider_time_limit(std::string_view provider) {
    const Provider* entry = find_provider(provider);
    return entry != nullptr ? entry->time_limit : CHAT_TIME_LIMIT;
}

std::string request_ai(const std::string& provider, const std::string& api_key, const std::string& model,
                       const std::string& endpoint, const std::string& instructions,
                       const std::string& prompt) {
    return request_ai(provider, api_key, model, endpoint, instructions, prompt, ProviderClientSettings{});
}

std::string request_ai(const std::string& provider, const std::string& api_key, const std::string& model,
                       const std::string& endpoint, const std::string& instructions,
                       const std::string& prompt, const ProviderClientSettings& settings) {
    const std::string key(unicode::trim(api_key));
    if (!is_keyless_provider(provider) && key.empty()) {
        throw std::runtime_error("An API key is required for " + provider + ".");
    }
    // Ollama never sends a key, so none of its messages can hold one.
    const std::string sent_key = family_of(provider) == Family::ollama ? std::string() : key;
    try {
        return call(provider, sent_key, model, endpoint, instructions, prompt, settings);
    } catch (const std::exception& failure) {
        // The one door every message of the call goes out by: whatever quotes the address, the reply
        // or the headers loses the key here.
        throw std::runtime_error(without_key(failure.what(), key_forms(key)));
    }
}

}  // namespace vornquist
