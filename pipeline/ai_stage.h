#pragma once

#include <optional>
#include <vector>

#include "core/json.h"
#include "core/log_sink.h"
#include "core/progress.h"
#include "core/run.h"
#include "core/stop_signal.h"

namespace vornquist {

// The AI stage of a run, between the run status and the image stage: when a provider is chosen and
// Stop has not been pressed, logs the stage banner and replaces `document` with its cleaned copy;
// otherwise only the entries of `reused` take their places. A
// failure of the stage as a whole is logged, recorded under `ai_cleaning`, and the run goes on with
// the document as scraped.
//
// `reused` holds, by page entry, an entry the AI stage made earlier of the same content with the same
// settings: it takes that entry's place without a request. `rewritten` is told, by page entry, which
// entries the stage's document holds as a model made them (reused ones included).
void ai_stage(Json& document, const RunRequest& request, const LogSink& log, const StopSignal& stop_signal,
              const ProgressSink& progress = {}, const std::vector<std::optional<Json>>& reused = {},
              std::vector<bool>* rewritten = nullptr);

}  // namespace vornquist
