#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/concurrent_queue.h"
#include "core/stop_signal.h"

namespace vornquist {

// What Start hands to the worker: a copy of the form, owned by the worker from then on.
struct RunRequest {
    std::filesystem::path folder;  // save location joined with the trimmed project name
    std::string project_name;
    std::string mode;  // "Custom URLs" or "Crawl Entire Website"
    std::vector<std::string> urls;
    std::string home;
    bool images = true;
    std::vector<std::string> formats;  // ticked names of FORMATS, in FORMATS order
    std::string provider;              // "None" means no AI stage
    std::string api_key;               // as typed; never logged
    std::string model;
    std::string endpoint;
};

inline constexpr std::string_view MODE_CUSTOM_URLS = "Custom URLs";
inline constexpr std::string_view MODE_CRAWL = "Crawl Entire Website";

// The site map: every name of CATEGORIES, in that order, with the addresses recorded for it.
using CategoryMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The addresses the user left ticked in the page selection dialog, in dialog order.
using SelectionList = std::vector<std::string>;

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

enum class EventKind { log, categories, done, error, progress };

// One message from the worker to the GUI. `log`, `done` and `error` carry a text, `categories` a map,
// `progress` how far the run has come (beside its log lines, which stay as they are).
struct ProgressEvent {
    EventKind kind;
    std::variant<std::string, CategoryMap, Progress> value;

    const std::string& text() const { return std::get<std::string>(value); }
    const CategoryMap& categories() const { return std::get<CategoryMap>(value); }
    const Progress& progress() const { return std::get<Progress>(value); }
};

using EventQueue = ConcurrentQueue<ProgressEvent>;
using AnswerQueue = ConcurrentQueue<SelectionList>;

// The three objects that the GUI thread and a worker share. They are held by shared pointers so that a
// worker still running when the window closes never touches freed memory.
struct RunChannels {
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
    std::shared_ptr<AnswerQueue> answers = std::make_shared<AnswerQueue>();
    std::shared_ptr<StopSignal> stop_event = std::make_shared<StopSignal>();
};

// The text form of a folder used in every message: the path as written without doubled or trailing
// separators and without "." parts; ".." parts stay.
std::string folder_text(const std::filesystem::path& folder);

}  // namespace vornquist
