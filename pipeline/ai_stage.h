#pragma once

#include "core/json.h"
#include "core/log_sink.h"
#include "core/progress.h"
#include "core/run.h"
#include "core/stop_signal.h"

namespace vornquist {

// The AI stage of a run, between the run status and the image stage: when a provider is chosen and
// Stop has not been pressed, logs the stage banner and replaces `document` with its cleaned copy. A
// failure of the stage as a whole is logged, recorded under `ai_cleaning`, and the run goes on with
// the document as scraped.
void ai_stage(Json& document, const RunRequest& request, const LogSink& log, const StopSignal& stop_event,
              const ProgressSink& progress = {});

}  // namespace vornquist
