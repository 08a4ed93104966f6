#include "pipeline/ai_stage.h"

#include <exception>
#include <string>

#include "ai/cleaning.h"
#include "core/constants.h"

namespace vornquist {

void ai_stage(Json& document, const RunRequest& request, const LogSink& log, const StopSignal& stop_event,
              const ProgressSink& progress, const std::vector<std::optional<Json>>& kept,
              std::vector<bool>* rewritten) {
    if (request.provider == NO_PROVIDER || stop_event.is_set()) {
        return;
    }
    log(phase_banner("PHASE 3: AI DATA ENHANCEMENT"));
    try {
        CleaningScope scope;
        Json source = document;
        Json& pages = source.at("pages");
        for (std::size_t i = 0; i < kept.size() && i < pages.size(); ++i) {
            scope.keep.push_back(kept[i].has_value());
            if (kept[i]) {
                pages[i] = *kept[i];
            }
        }
        document = clean_with_ai(source, request.provider, request.api_key, request.model, request.endpoint,
                                 log, stop_event, progress, &scope);
        if (rewritten != nullptr) {
            *rewritten = scope.rewritten;
            for (std::size_t i = 0; i < scope.keep.size() && i < rewritten->size(); ++i) {
                (*rewritten)[i] = (*rewritten)[i] || scope.keep[i];
            }
        }
    } catch (const std::exception& failure) {
        log(std::string("\n\u26A0\uFE0F AI CLEANUP FAILED: ") + failure.what() +
            "\nThe app has safely bypassed the AI phase and saved the RAW extracted website text instead.");
        document["ai_cleaning"] = Json{{"status", "failed"}, {"error", failure.what()}};
    }
}

}  // namespace vornquist
