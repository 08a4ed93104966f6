// What a model answers for one page, however it is made up. The input is the model's answer; it is
// also read as the body of each provider family's reply, with the answer found in it cleaning the page
// in turn. The page's cleaning either rewrites it with statements whose evidence occurs in the excerpt,
// or leaves it whole and logs one error line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ai/cleaning.h"
#include "ai/provider_client.h"
#include "core/json.h"
#include "core/providers.h"
#include "core/unicode.h"
#include "fuzz/fuzz_property.h"

namespace {

using vornquist::Json;
using vornquist::fuzz::require;
namespace unicode = vornquist::unicode;

constexpr std::string_view EXCERPT =
    "The Série 7 pump moves 40 litres per minute at 3 bar.\n"
    "Its housing is cast iron; the seals are FKM.\n"
    "It serves irrigation, drainage and fountains.";
constexpr const char* GROUPS[] = {"features", "specifications", "applications", "components"};

Json scraped_page() {
    Json entry = Json::object();
    entry["title"] = "Série 7";
    entry["url"] = "https://pumps.example/serie-7";
    entry["content"] = std::string(EXCERPT);
    entry["scraping_method"] = "Requests";
    for (const char* group : GROUPS) {
        entry[group] = Json::array({"scraped fact"});
    }
    return entry;
}

// Whether the reply has, in `group`, a fact with this statement and evidence found in the excerpt.
bool grounded(const Json& reply, const char* group, const std::string& statement) {
    const auto facts = reply.find(group);
    if (facts == reply.end() || !facts->is_array()) {
        return false;
    }
    for (const Json& fact : *facts) {
        if (!fact.is_object() || !fact.contains("statement") || !fact.contains("evidence") ||
            !fact["statement"].is_string() || !fact["evidence"].is_string()) {
            continue;
        }
        const std::string& evidence = fact["evidence"].get_ref<const std::string&>();
        if (unicode::trim(fact["statement"].get_ref<const std::string&>()) == statement &&
            !evidence.empty() && EXCERPT.find(evidence) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Cleans the page with `answer` as the stage does, and checks the outcome.
void clean(std::string_view answer) {
    const Json scraped = scraped_page();
    Json page = scraped;
    std::vector<std::string> log;
    Json reply;
    try {
        reply = vornquist::read_reply(answer);
        vornquist::rewrite_page(page, reply, EXCERPT);
    } catch (const std::exception& failure) {
        log.push_back(std::string("AI error on page 1: ") + failure.what());
    }
    if (!log.empty()) {
        require(page == scraped, "a page whose answer fails stays as scraped");
        require(log.size() == 1 && log.front().find('\n') == std::string::npos,
                "a failed answer logs one line");
        return;
    }
    for (const char* group : GROUPS) {
        require(page[group].is_array(), "a cleaned page has its fact lists");
        for (const Json& statement : page[group]) {
            require(statement.is_string(), "a fact is text");
            const std::string& text = statement.get_ref<const std::string&>();
            require(!text.empty() && unicode::trim(text) == text, "a fact is trimmed and not empty");
            require(grounded(reply, group, text), "every fact kept has its evidence in the excerpt");
        }
    }
    require(page["content"].is_string(), "a cleaned page's content is text");
    // The document is written out; a page that cannot be written is a fault of the cleaning.
    (void)vornquist::pretty_json(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    clean(input);
    std::vector<vornquist::ProviderFamily> families;
    for (const vornquist::Provider& provider : vornquist::PROVIDER_TABLE) {
        // The families differ in where the answer stands; their members read it alike.
        if (std::find(families.begin(), families.end(), provider.family) != families.end()) {
            continue;
        }
        families.push_back(provider.family);
        std::string answer;
        try {
            answer = vornquist::reply_text(provider.name, input);
        } catch (const std::runtime_error& failure) {
            require(*failure.what() != '\0', "a reply that is not read says why");
            continue;
        }
        clean(answer);
    }
    return 0;
}
