/*
 * Runs the AI cleaning over a copy of the document and swaps the result in only when the whole
 * call succeeds. Rewrites kept from earlier are placed first and marked in the scope, which also
 * brings back which pages were rewritten. Without a provider, or after a stop, only the kept
 * entries are placed.
 */
#include "pipeline/ai_stage.h"

#include <exception>
#include <string>

#include "ai/cleaning.h"
#include "core/constants.h"

namespace vornquist {

void ai_stage(Json& document, const RunRequest& request, const LogSink& log, const StopSignal& stop_signal,
              const ProgressSink& progress, const std::vector<std::optional<Json>>& reused,
              std::vector<bool>* rewritten) {
    const RunOptions& options = request.options;
    if (options.provider == NO_PROVIDER || stop_signal.is_set()) {
        // No model is asked, but the entries kept from earlier still take their pages' places.
        Json& pages = document.at("pages");
        // Both bounds are checked because `reused` may be shorter than the page list, and is empty
        // by default.
        for (std::size_t i = 0; i < reused.size() && i < pages.size(); ++i) {
            if (reused[i]) {
                pages[i] = *reused[i];
            }
        }
        if (rewritten != nullptr) {
            rewritten->assign(pages.size(), false);
            for (std::size_t i = 0; i < reused.size() && i < pages.size(); ++i) {
                (*rewritten)[i] = reused[i].has_value();
            }
        }
        return;
    }
    log(phase_banner("PHASE 3: AI DATA ENHANCEMENT"));
    try {
        CleaningScope scope;
        // Kept entries go into this copy, so if cleaning throws, `document` still holds the
        // scraped pages.
        Json source = document;
        Json& pages = source.at("pages");
        for (std::size_t i = 0; i < reused.size() && i < pages.size(); ++i) {
            // Pushed for every page in step, so scope.reused[i] belongs to pages[i].
            scope.reused.push_back(reused[i].has_value());
            if (reused[i]) {
                pages[i] = *reused[i];
            }
        }
        document = clean_with_ai(source, options.provider, request.api_key, options.model, options.endpoint,
                                 log, stop_signal, progress, &scope);
        if (rewritten != nullptr) {
            *rewritten = scope.rewritten;
            // Kept entries also count as made by a model, whatever the scope reports for them.
            for (std::size_t i = 0; i < scope.reused.size() && i < rewritten->size(); ++i) {
                (*rewritten)[i] = (*rewritten)[i] || scope.reused[i];
            }
        }
    } catch (const std::exception& failure) {
        log(std::string("\n\u26A0\uFE0F AI CLEANUP FAILED: ") + failure.what() +
            "\nThe app has safely bypassed the AI phase and saved the RAW extracted website text instead.");
        document["ai_cleaning"] = Json{{"status", "failed"}, {"error", failure.what()}};
    }
}

}  // namespace vornquist
