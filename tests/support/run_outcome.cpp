/*
 * Plays the window's part for one run: it takes events one at a time, files them by kind in the
 * outcome, and answers a categories event before it takes the next. A done or error event ends the
 * loop, and so does a long silence. Failed checks are recorded with the test rather than thrown,
 * so the caller still gets what was gathered.
 */
#include "tests/support/run_outcome.h"

#include <chrono>

#include <gtest/gtest.h>

namespace vornquist::testing {

RunOutcome play_run(const RunChannels& channels, const ChoosePages& choose) {
    RunOutcome outcome;
    for (;;) {
        // A run that never ends fails its test rather than hanging it.
        std::optional<ProgressEvent> next = channels.events->take_for(std::chrono::minutes(2));
        // The limit is for each wait, not for the whole run; after a timeout `final` keeps its
        // initial log kind.
        if (!next) {
            ADD_FAILURE() << "the run posted nothing for two minutes";
            return outcome;
        }
        ProgressEvent& event = *next;
        switch (event.kind) {
            case EventKind::log:
                // Progress events that came back to back are all still without a line, so they
                // share this one.
                for (auto& [progress, line] : outcome.progress) {
                    if (line.empty()) {
                        line = event.text();
                    }
                }
                outcome.lines.push_back(event.text());
                break;
            case EventKind::progress:
                outcome.progress.emplace_back(event.progress(), std::string());
                break;
            case EventKind::categories:
                EXPECT_FALSE(outcome.map.has_value()) << "a second categories event";
                outcome.map = event.categories();
                outcome.ticked = event.ticked;
                // With three log events so far this is 3, the index in `lines` of the next one to
                // come.
                outcome.lines_before_map = outcome.lines.size();
                channels.answers->put(choose ? choose(*outcome.map) : SelectionList());
                break;
            case EventKind::done:
            case EventKind::error:
                outcome.final = std::move(event);
                EXPECT_FALSE(channels.events->try_take().has_value()) << "an event after the final one";
                return outcome;
        }
    }
}

}  // namespace vornquist::testing
