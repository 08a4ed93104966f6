#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/run.h"

namespace vornquist {

// The progress line of vornquist-cli on a terminal: stage, position and total, the time since the run
// began and the estimated time left, redrawn in place on standard error. When standard error is not a
// terminal it draws nothing, so logs and pipes get no control characters.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // `descriptor` is the terminal's file descriptor (standard error in the program).
    explicit ProgressLine(int descriptor);

    bool shown() const { return enabled_; }

    // A progress event of the run; the line is redrawn at once.
    void update(const Progress& progress, Clock::time_point now);
    // Redraws the line with the time as of `now`, so the clock moves between events.
    void tick(Clock::time_point now);
    // Takes the line off the terminal, before other text goes there; `tick` or `update` brings it back.
    void clear();

    // The text of the line: "Scraping: 12 of 40 | 2:31 elapsed | about 5:12 left". The time left is
    // the stage's mean time per finished item times the items still to come; the mapping stage has
    // none, since the site, not the bound, decides when it ends.
    static std::string text(const Progress& progress, Clock::duration elapsed, Clock::duration stage_elapsed);

private:
    void draw(const std::string& text);

    int descriptor_;
    bool enabled_;
    bool visible_ = false;
    Clock::time_point run_start_;
    Clock::time_point stage_start_;
    std::optional<Progress> last_;
};

}  // namespace vornquist
