#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/concurrent_queue.h"
#include "core/progress.h"
#include "core/run_options.h"
#include "core/stop_signal.h"

namespace vornquist {

// What a run does with what an earlier run of the project left in its folder: nothing (a run from
// scratch, replacing any package), go on with an unfinished run where it stopped, or bring the finished
// package up to date by reading again only what changed.
enum class StartKind { start_over, resume, update };

// What Start hands to the worker: a copy of the form, owned by the worker from then on.
struct RunRequest {
    std::filesystem::path folder;  // save location joined with the trimmed project name
    std::string project_name;
    std::string mode;  // "Custom URLs" or "Crawl Entire Website"
    std::vector<std::string> urls;
    std::string home;
    RunOptions options;   // the model and endpoint trimmed
    std::string api_key;  // as typed; never logged, never saved
    StartKind start = StartKind::start_over;
};

inline constexpr std::string_view MODE_CUSTOM_URLS = "Custom URLs";
inline constexpr std::string_view MODE_CRAWL = "Crawl Entire Website";

// The site map: every name of CATEGORIES, in that order, with the addresses recorded for it.
using CategoryMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The addresses the user left ticked in the page selection dialog, in dialog order.
using SelectionList = std::vector<std::string>;

enum class EventKind { log, categories, done, error, progress };

// One message from the worker to the GUI. `log`, `done` and `error` carry a text, `categories` a map,
// `progress` how far the run has come (beside its log lines, which stay as they are).
struct ProgressEvent {
    EventKind kind;
    std::variant<std::string, CategoryMap, Progress> value;
    // For a `categories` event of an update: the addresses the selection dialog shows ticked (the
    // choices of the earlier run carried over). Without it every address starts ticked.
    std::optional<SelectionList> ticked{};

    const std::string& text() const { return std::get<std::string>(value); }
    const CategoryMap& categories() const { return std::get<CategoryMap>(value); }
    const Progress& progress() const { return std::get<Progress>(value); }
};

// The lines that every front end writes to its console around a run.
inline constexpr std::string_view STARTING_LINE = "Starting pipeline…";
inline constexpr std::string_view STOPPING_LINE =
    "\n🛑 Stopping process... finalizing current task safely.";

// The console's last line of a run: "Completed: {text}" for its done event, "Error: {text}" for its
// error event.
std::string outcome_line(const ProgressEvent& final_event);

using EventQueue = ConcurrentQueue<ProgressEvent>;
using AnswerQueue = ConcurrentQueue<SelectionList>;

// The three objects that the GUI thread and a worker share. They are held by shared pointers so that a
// worker still running when the window closes never touches freed memory.
struct RunChannels {
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
    std::shared_ptr<AnswerQueue> answers = std::make_shared<AnswerQueue>();
    std::shared_ptr<StopSignal> stop_signal = std::make_shared<StopSignal>();
};

// The text form of a folder used in every message: the path as written without doubled or trailing
// separators and without "." parts; ".." parts stay.
std::string folder_text(const std::filesystem::path& folder);

}  // namespace vornquist
