#include "ai/provider_client.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/providers.h"
#include "core/unicode.h"
#include "core/url.h"
#include "net/http_connection.h"
#include "net/origin.h"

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

// One step of a reply path: a key of an object, or (without a key) the first element of an array.
struct PathStep {
    std::string_view key;
    bool first_element() const { return key.empty(); }
};
constexpr PathStep FIRST{};

struct ProviderRequest {
    std::string address;
    HttpHeaders headers;
    Json body;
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

// Where the reply text stands in each family's reply.
std::vector<PathStep> reply_path(Family family) {
    switch (family) {
        case Family::gemini:
            return {{"candidates"}, FIRST, {"content"}, {"parts"}, FIRST, {"text"}};
        case Family::claude:
            return {{"content"}, FIRST, {"text"}};
        case Family::cohere:
            return {{"message"}, {"content"}, FIRST, {"text"}};
        case Family::ollama:
            return {{"message"}, {"content"}};
        case Family::azure:
        case Family::openai_compatible:
            break;
    }
    return {{"choices"}, FIRST, {"message"}, {"content"}};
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
            request.carries_key = true;
            break;
        case Family::cohere:
            request.address = endpoint;
            request.headers = {{"Authorization", "Bearer " + key}, {"content-type", std::string(JSON_TYPE)}};
            request.body = json_object_chat(model, instructions, prompt);
            request.carries_key = true;
            break;
        case Family::ollama:
            request.address = endpoint;
            request.headers = {{"Content-Type", std::string(JSON_TYPE)}};
            request.body = Json{
                {"model", model},  {"messages", message_list(instructions, prompt)}, {"format", "json"},
                {"stream", false}, {"options", Json{{"temperature", TEMPERATURE}}},
            };
            break;
        case Family::azure:
            request.address = without_trailing_slashes(endpoint) + "/openai/deployments/" + model +
                              "/chat/completions?api-version=" + std::string(AZURE_API_VERSION);
            request.headers = {{"api-key", key}, {"content-type", std::string(JSON_TYPE)}};
            request.body = json_object_chat(model, instructions, prompt);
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

// ---- The HTTP side: one connection per call ----

// Without the body's content type when the body is dropped.
HttpHeaders headers_for(const HttpHeaders& headers, bool with_body) {
    HttpHeaders kept;
    for (const auto& [name, value] : headers) {
        if (with_body || (name != "content-type" && name != "Content-Type")) {
            kept.emplace_back(name, value);
        }
    }
    return kept;
}

// POSTs `body` to `address` and returns the final reply after same-origin redirects. 307 and 308
// repeat the POST; 301, 302 and 303 go on with a GET without body, as browsers do. `limits.total`
// bounds the whole call, redirects included.
HttpResponse post(const std::string& address, const HttpHeaders& headers, const std::string& body,
                  const TransferLimits& limits, const std::function<bool()>& stop_requested,
                  bool carries_key) {
    // Each redirect is looked at before it is followed.
    HttpConnection connection(ConnectionSettings{});
    HttpRequest request{.method = "POST",
                        .url = address,
                        .headers = headers_for(headers, true),
                        .body = body,
                        .limits = limits,
                        .body_name = "reply",
                        .cancelled = stop_requested};
    // The whole call is bounded, not each of its redirects.
    const auto deadline = std::chrono::steady_clock::now() + limits.total;
    for (int redirects = 0;; ++redirects) {
        HttpResponse reply = connection.fetch(request);
        const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                              reply.status == 307 || reply.status == 308;
        if (!redirect || reply.redirect_url.empty()) {
            return reply;
        }
        if (redirects == MAX_REDIRECTS) {
            throw std::runtime_error("Exceeded " + std::to_string(MAX_REDIRECTS) + " redirects.");
        }
        const Origin target = origin_of(reply.redirect_url);
        if (carries_key && !(target == origin_of(wire_address(request.url)))) {
            throw std::runtime_error("The provider redirected the request to another host (" + target.scheme +
                                     "://" + target.host + ":" + target.port +
                                     "); it was not followed, so that the API key goes nowhere else.");
        }
        if (reply.status != 307 && reply.status != 308) {
            request.method = "GET";
            request.body.reset();
            request.headers = headers_for(headers, false);
        }
        request.url = reply.redirect_url;
        request.limits.total = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (request.limits.total <= std::chrono::milliseconds::zero()) {
            throw std::runtime_error("Timeout was reached (the call took longer than " +
                                     std::to_string(limits.total.count() / 1000) + " seconds)");
        }
    }
}

// The reply body as text: in the character set its content type names, UTF-8 otherwise, with
// undecodable bytes replaced.
std::string decoded_text(const HttpResponse& reply) {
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

// Every byte but the unreserved ones (letters, digits, "-", ".", "_" and "~") as "%XX".
std::string percent_encoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return encoded;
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
    forms.push_back(percent_encoded(key));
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

// An error status with the whole reply body, decoded: the key is removed from all of it before the
// body is cut for the message, so that a key across the cut cannot show in part.
class ErrorStatus : public std::runtime_error {
public:
    ErrorStatus(long status, std::string body)
        : std::runtime_error("HTTP " + std::to_string(status)), status(status), body(std::move(body)) {}
    long status;
    std::string body;
};

std::string call(const ProviderRequest& request, const std::string& provider,
                 const ProviderClientSettings& settings) {
    const std::string body = request.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::chrono::seconds limit =
        settings.time_limit.count() > 0 ? settings.time_limit : provider_time_limit(provider);
    const std::chrono::seconds total = settings.total_time_limit.count() > 0   ? settings.total_time_limit
                                       : family_of(provider) == Family::ollama ? 2 * PROVIDER_TOTAL_TIME_LIMIT
                                                                               : PROVIDER_TOTAL_TIME_LIMIT;
    const TransferLimits limits{
        .connect = limit, .idle = limit, .total = total, .max_bytes = MAX_REPLY_BYTES};

    const HttpResponse reply =
        post(request.address, request.headers, body, limits, settings.stop_requested, request.carries_key);
    if (reply.status >= 400) {
        throw ErrorStatus(reply.status, decoded_text(reply));
    }
    return reply_text(provider, reply.body);
}

}  // namespace

std::string reply_text(std::string_view provider, std::string_view body) {
    return text_at(read_json(body), reply_path(family_of(provider)));
}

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
    // Ollama never sends a key.
    const std::string sent_key = family_of(provider) == Family::ollama ? std::string() : key;
    // A line break in a header value would start a header of the client's choosing.
    if (std::any_of(sent_key.begin(), sent_key.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        throw std::runtime_error("The API key holds a line break or another control character.");
    }
    const ProviderRequest request =
        build_request(provider, sent_key, model, endpoint, instructions, prompt, settings);
    // Only a request that carried the key can have it quoted back. Anything else keeps its words whole,
    // even those that hold a short key typed for a provider that never got it.
    const std::vector<std::string> forms =
        request.carries_key ? key_forms(sent_key) : std::vector<std::string>{};
    // The one door everything of the call goes out by: the reply text (a model may echo the key into
    // what becomes the package), and every message that quotes the address, the reply or the headers.
    try {
        return without_key(call(request, provider, settings), forms);
    } catch (const ErrorStatus& failure) {
        throw std::runtime_error(
            failure.what() + std::string(": ") +
            std::string(unicode::cut(without_key(failure.body, forms), ERROR_BODY_LENGTH)));
    } catch (const JsonReadError& failure) {
        throw JsonReadError(without_key(failure.whole_message(), forms));
    } catch (const std::exception& failure) {
        throw std::runtime_error(without_key(failure.what(), forms));
    }
}

}  // namespace vornquist
