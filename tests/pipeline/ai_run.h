#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/knowledge.h"
#include "core/run.h"
#include "core/stop_signal.h"
#include "tests/support/loopback_server.h"
#include "tests/support/run_outcome.h"
#include "tests/support/scratch_folder.h"

namespace vornquist::testing {

// A custom-URL run in a scratch folder over a small loopback site, for the AI stage's whole-run tests:
// set the provider fields of `request` and its `urls`, call `work`, read `kb`.
class AiRun {
public:
    AiRun();

    // "http://p{n}@{host}:{port}/page/{n}": a page titled "Page {n}" that says "Acme makes blue
    // widgets." Every page has a host text of its own, so pacing never slows a test down.
    std::string page_url(int n) const;
    // A PDF document.
    std::string document_url() const;

    // Runs `work` on this thread and collects what it posted.
    RunOutcome work();
    // The kb.json that the run wrote.
    Json kb() const;

    RunRequest request;
    // The run's stop signal, for a test to press Stop with.
    std::shared_ptr<StopSignal> stop_signal = std::make_shared<StopSignal>();

private:
    ScratchFolder scratch_;
    LoopbackServer site_;
};

}  // namespace vornquist::testing
