#include "pipeline/ai_stage.h"

#include <exception>
#include <string>

#include "ai/cleaning.h"
#include "core/constants.h"

namespace vornquist {

void ai_stage(Json& document, const RunRequest& request, const LogSink& log, const StopSignal& stop_event,
              const ProgressSink& progress) {
    if (request.provider == NO_PROVIDER || stop_event.is_set()) {
        return;
    }
    log(phase_banner("PHASE 3: AI DATA ENHANCEMENT"));
    try {
        document = clean_with_ai(document, request.provider, request.api_key, request.model, request.endpoint,
                                 log, stop_event, progress);
    } catch (const std::exception& failure) {
        log(std::string("\n\u26A0\uFE0F AI CLEANUP FAILED: ") + failure.what() +
            "\nThe app has safely bypassed the AI phase and saved the RAW extracted website text instead.");
        document["ai_cleaning"] = Json{{"status", "failed"}, {"error", failure.what()}};
    }
}

}  // namespace vornquist
