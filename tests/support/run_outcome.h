#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run.h"

namespace vornquist::testing {

// What one run posted, as the window would have seen it.
struct RunOutcome {
    std::vector<std::string> lines;                      // the log events, in order
    ProgressEvent final{EventKind::log, std::string()};  // the one done or error event
    // The progress events, each with the log line that came right after it.
    std::vector<std::pair<Progress, std::string>> progress;
    std::optional<CategoryMap> map;       // the value of the categories event, when one came
    std::optional<SelectionList> ticked;  // what the dialog was to show ticked, when the event said
    std::size_t lines_before_map = 0;     // the log events posted before it
};

// The user's choice in the page selection dialog.
using ChoosePages = std::function<SelectionList(const CategoryMap&)>;

// Takes the events of one run from `channels` until its final event, as the window's event pump does,
// answering a categories event with `choose`'s selection (none when `choose` is empty). Checks that
// exactly one done or error event came, and came last. Works for a run that has already ended on this
// thread as well as for one under way on a worker.
RunOutcome play_run(const RunChannels& channels, const ChoosePages& choose = {});

}  // namespace vornquist::testing
