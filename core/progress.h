#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vornquist {

// The stages of a run that report how far they have come.
enum class Stage { mapping, scraping, ai_cleaning, images };

// How far a run has come: item `position` of `total` of a stage is under way. In the mapping stage
// `position` counts the addresses recorded so far and `total` is the most the mapper records; a site
// usually ends well before it, so there it is a bound, not a goal.
struct Progress {
    Stage stage = Stage::scraping;
    std::size_t position = 0;
    std::size_t total = 0;

    bool open_ended() const { return stage == Stage::mapping; }
};

// "Mapping: 37 of at most 500 addresses", "Scraping: 12 of 40", "AI cleaning: 3 of 12", "Images: 5 of 12".
std::string progress_text(const Progress& progress);

// Where a stage reports its progress; posts a `progress` event on the worker.
using ProgressSink = std::function<void(const Progress&)>;

}  // namespace vornquist
