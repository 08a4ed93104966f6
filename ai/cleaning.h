#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/log_sink.h"
#include "core/progress.h"
#include "core/stop_signal.h"

namespace vornquist {

// The system instruction of every cleaning request.
inline constexpr std::string_view CLEANING_INSTRUCTIONS =
    "Return JSON only with keys summary, features, specifications, applications, components, and "
    "keywords. The arrays contain objects with statement and evidence. evidence MUST be an exact "
    "contiguous quote from SOURCE.";

// How much of a page's content the model sees, and the only text its evidence may quote: code points.
inline constexpr std::size_t SOURCE_EXCERPT_LENGTH = 18000;

// How much of a page's title goes into the prompt, in code points: a site's title is not bounded, and
// every character of it would be paid for.
inline constexpr std::size_t PROMPT_TITLE_LENGTH = 300;

// Rewrites the page entries of scraped pages with the chosen chat model, keeping the package
// source-grounded: returns a deep copy of `data` in which each page that the model answered well has
// its `features`, `specifications`, `applications` and `components` replaced by the verified
// statements of the reply and its `content` by the reply's summary. `data` itself is never touched.
//
// Downloaded files ("Direct Download") are skipped; the stop signal is read before each page entry,
// and it ends an open request within a second, leaving that page as scraped. A page whose request or
// reply fails logs "AI error on page {number}: {error}" and keeps its scraped fields. A document without
// `pages`, or a page entry without `content` or `scraping_method`, throws. `progress` hears of each page
// sent, beside its log line.
//
// With a `scope`, the entries it marks as reused are left as they are without a request, and it is told
// which entries the model's replies rewrote.
struct CleaningScope {
    std::vector<bool> reused;     // by entry; entries beyond its end are sent
    std::vector<bool> rewritten;  // filled in, one per entry
};
Json clean_with_ai(const Json& data, const std::string& provider, const std::string& api_key,
                   const std::string& model, const std::string& endpoint, const LogSink& log,
                   const StopSignal& stop_signal, const ProgressSink& progress = {},
                   CleaningScope* scope = nullptr);

// The model's answer for one page as a JSON object: the answer trimmed, without a code fence around it.
// Throws JsonReadError, or std::runtime_error when the answer is JSON but not an object.
Json read_reply(std::string_view answer);

// Replaces the four fact lists of the page entry `entry` by the verified statements of `reply` and its
// content by the reply's summary. Throws, before anything is written, when a fact group of the reply
// is neither absent, a list, a text nor an object.
void rewrite_page(Json& entry, const Json& reply, std::string_view excerpt);

// The statements of fact group `group` of the parsed `reply` whose evidence is a non-empty text that
// occurs, character for character, in `excerpt`; each trimmed, empty ones dropped, in reply order. An
// absent group, a text or an object yields none; a number, boolean or null throws.
std::vector<std::string> verified(const Json& reply, std::string_view group, std::string_view excerpt);

}  // namespace vornquist
