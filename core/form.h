#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "core/run_options.h"

namespace vornquist {

inline constexpr std::string_view DEFAULT_PROJECT = "knowledge-project";

// The settings form without its widgets: the values that both front ends collect (the window from
// its widgets, the command line from its options), their defaults, the checks that Start makes and
// the run request built from them. Every member starts at the form's default.
struct Form {
    std::string location = default_location();  // the save location, as typed
    std::string project = std::string(DEFAULT_PROJECT);
    RunOptions options;  // as set: the model and endpoint as typed
    std::string key;     // as typed; never logged, never saved
    std::string mode = std::string(MODE_CUSTOM_URLS);
    std::vector<std::string> urls;  // "Custom URLs" mode: in entry order, without repeats
    std::string home;

    // The folder "Documents" in the user's home folder ($HOME, or "/" without one).
    static std::string default_location();
};

// The message that Start shows when the form cannot start a run, tested in the window's order: an
// incomplete form, a provider without a model, a keyed provider without a key.
std::optional<std::string> validation_failure(const Form& form);

// The run request for `form`: the save location joined with the trimmed project name, trimmed texts
// where the run wants them, the form's options and its key as typed.
RunRequest run_request(const Form& form);

// Picking a provider: the model and endpoint become its defaults, or empty for "None".
void apply_provider_defaults(Form& form);

// One typed address as the address list takes it: as typed when it begins with "http://" or "https://"
// (letter case included), otherwise with "https://" in front.
std::string with_scheme(const std::string& typed);

// Drops repeated addresses, keeping each one's first occurrence in its place.
void remove_repeats(std::vector<std::string>& urls);

}  // namespace vornquist
