#include "ai/cleaning.h"

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "ai/provider_client.h"
#include "core/constants.h"
#include "core/json_reader.h"
#include "core/unicode.h"

namespace vornquist {

namespace {

constexpr std::array<std::string_view, 4> FACT_GROUPS = {"features", "specifications", "applications",
                                                         "components"};
constexpr std::string_view FENCE = "```";
// How long a request may stay open after Stop before it is ended.
constexpr std::chrono::milliseconds STOP_GRACE{300};

using Clock = std::chrono::steady_clock;

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The reply without a code fence around it: the opening backquotes with the letters of their tag and
// one line feed, and the closing backquotes with one line feed before them. Anything else on the
// opening line, or after the closing fence, stays and keeps the reply from parsing.
std::string_view without_fence(std::string_view reply) {
    if (!reply.starts_with(FENCE)) {
        return reply;
    }
    reply.remove_prefix(FENCE.size());
    while (!reply.empty() && is_ascii_letter(reply.front())) {
        reply.remove_prefix(1);
    }
    if (reply.starts_with('\n')) {
        reply.remove_prefix(1);
    }
    if (reply.ends_with(FENCE)) {
        reply.remove_suffix(FENCE.size());
        if (reply.ends_with('\n')) {
            reply.remove_suffix(1);
        }
    }
    return unicode::trim(reply);
}

std::string summary_of(const Json& reply) {
    const auto summary = reply.find("summary");
    if (summary == reply.end()) {
        return {};
    }
    if (summary->is_string()) {
        return std::string(unicode::trim(summary->get_ref<const std::string&>()));
    }
    return std::string(unicode::trim(summary->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// Asks the model about one page entry and, when the reply is usable, rewrites the entry's four fact
// lists and its content. Throws before writing anything when it is not.
void clean_page(Json& entry, std::string_view excerpt, const std::string& provider,
                const std::string& api_key, const std::string& model, const std::string& endpoint,
                const StopSignal& stop_signal) {
    const std::string prompt =
        "PAGE TITLE: " +
        std::string(unicode::cut(entry.at("title").get_ref<const std::string&>(), PROMPT_TITLE_LENGTH)) +
        "\nSOURCE:\n" + std::string(excerpt);
    ProviderClientSettings settings;
    // A reply already on its way when Stop is pressed is still taken, as the page in progress is
    // finished; a request that stays open for longer is ended.
    settings.stop_requested = [&stop_signal, stopped_at = std::optional<Clock::time_point>()]() mutable {
        if (!stop_signal.is_set()) {
            return false;
        }
        if (!stopped_at) {
            stopped_at = Clock::now();
        }
        return Clock::now() - *stopped_at >= STOP_GRACE;
    };
    const std::string answer =
        request_ai(provider, api_key, model, endpoint, std::string(CLEANING_INSTRUCTIONS), prompt, settings);
    rewrite_page(entry, read_reply(answer), excerpt);
}

}  // namespace

Json read_reply(std::string_view answer) {
    Json reply = read_json(without_fence(unicode::trim(answer)));
    if (!reply.is_object()) {
        throw std::runtime_error(std::string("The reply is ") + reply.type_name() + ", not a JSON object");
    }
    return reply;
}

void rewrite_page(Json& entry, const Json& reply, std::string_view excerpt) {
    std::array<std::vector<std::string>, FACT_GROUPS.size()> facts;
    for (std::size_t i = 0; i < FACT_GROUPS.size(); ++i) {
        facts[i] = verified(reply, FACT_GROUPS[i], excerpt);
    }
    for (std::size_t i = 0; i < FACT_GROUPS.size(); ++i) {
        entry[FACT_GROUPS[i]] = std::move(facts[i]);
    }
    entry["content"] = summary_of(reply);
}

std::vector<std::string> verified(const Json& reply, std::string_view group, std::string_view excerpt) {
    std::vector<std::string> statements;
    const auto entry = reply.find(group);
    if (entry == reply.end() || entry->is_string() || entry->is_object()) {
        return statements;
    }
    if (!entry->is_array()) {
        throw std::runtime_error("The reply's \"" + std::string(group) + "\" is " + entry->type_name() +
                                 ", not a list of facts");
    }
    for (const Json& fact : *entry) {
        if (!fact.is_object()) {
            continue;
        }
        const auto statement = fact.find("statement");
        const auto evidence = fact.find("evidence");
        if (statement == fact.end() || !statement->is_string() || evidence == fact.end() ||
            !evidence->is_string()) {
            continue;
        }
        const auto& quote = evidence->get_ref<const std::string&>();
        // A quote of nothing, or of white space alone, would ground any statement at all.
        if (unicode::trim(quote).empty() || excerpt.find(quote) == std::string_view::npos) {
            continue;
        }
        const std::string_view text = unicode::trim(statement->get_ref<const std::string&>());
        if (!text.empty()) {
            statements.emplace_back(text);
        }
    }
    return statements;
}

Json clean_with_ai(const Json& data, const std::string& provider, const std::string& api_key,
                   const std::string& model, const std::string& endpoint, const LogSink& log,
                   const StopSignal& stop_signal, const ProgressSink& progress, CleaningScope* scope) {
    Json copy = data;
    Json& pages = copy.at("pages");
    if (scope != nullptr) {
        scope->rewritten.assign(pages.size(), false);
    }
    const std::string total = std::to_string(pages.size());
    std::size_t number = 0;
    for (Json& entry : pages) {
        ++number;
        if (stop_signal.is_set()) {
            break;
        }
        if (entry.at("scraping_method").get_ref<const std::string&>().find(DIRECT_DOWNLOAD) !=
            std::string::npos) {
            continue;
        }
        if (scope != nullptr && number <= scope->reused.size() && scope->reused[number - 1]) {
            continue;
        }
        const std::string excerpt(
            unicode::cut(entry.at("content").get_ref<const std::string&>(), SOURCE_EXCERPT_LENGTH));
        log(provider + " cleaning page " + std::to_string(number) + " of " + total + "\u2026");
        if (progress) {
            progress({Stage::ai_cleaning, number, pages.size()});
        }
        try {
            clean_page(entry, excerpt, provider, api_key, model, endpoint, stop_signal);
            if (scope != nullptr) {
                scope->rewritten[number - 1] = true;
            }
        } catch (const std::exception& failure) {
            // A request cut short by Stop is no failure of the page: it stays as scraped, and the
            // stage ends.
            if (stop_signal.is_set()) {
                break;
            }
            log("AI error on page " + std::to_string(number) + ": " + failure.what());
        }
    }
    return copy;
}

}  // namespace vornquist
