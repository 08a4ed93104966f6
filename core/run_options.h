#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/constants.h"
#include "core/member_count.h"

namespace vornquist {

// The options that shape a run, declared once. The form holds them as the user set them, the run
// request as the run takes them, the saved plan of a run as it was made, and both front ends set them:
// the window through a widget each, the command line through an option each. A new option is a member
// here, its entry in RUN_OPTIONS, its widget and its command-line option; the saved plan and the
// comparisons follow from these two declarations. The API key is not an option: it is never saved.
struct RunOptions {
    bool images = true;                                                 // whether the image stage runs
    std::vector<std::string> formats = {std::string(FORMATS.front())};  // ticked names, in FORMATS order
    bool main_content = false;                                          // keep only each page's main text
    std::string provider = std::string(NO_PROVIDER);                    // NO_PROVIDER: no AI stage
    std::string model;                                                  // the model or deployment name
    std::string endpoint;
    bool sitemap = false;  // a whole-site map starts from the site's sitemaps
    bool robots = false;   // keep to each site's robots.txt

    bool operator==(const RunOptions&) const = default;
};

// One option: the member of RunOptions that holds it, the key of its value in a saved plan, whether it
// shapes the text that a page is reduced to (a page read with another value reads differently), and
// whether it came after the first state files were written: a plan holds it only when it is set, and a
// plan without it means its default.
template <typename Value>
struct RunOption {
    std::string_view key;
    Value RunOptions::*member;
    bool shapes_page_text = false;
    bool added_later = false;
};

// Every option, in the order a saved plan lists them. The keys and their order are those that the
// state files of earlier packages hold.
inline constexpr std::tuple RUN_OPTIONS{
    RunOption<bool>{"images", &RunOptions::images},
    RunOption<std::vector<std::string>>{"formats", &RunOptions::formats},
    RunOption<bool>{"main_content", &RunOptions::main_content, true},
    RunOption<std::string>{"provider", &RunOptions::provider},
    RunOption<std::string>{"model", &RunOptions::model},
    RunOption<std::string>{"endpoint", &RunOptions::endpoint},
    RunOption<bool>{"sitemap", &RunOptions::sitemap, false, true},
    RunOption<bool>{"robots", &RunOptions::robots, false, true},
};
static_assert(member_count<RunOptions>() == std::tuple_size_v<decltype(RUN_OPTIONS)>,
              "every member of RunOptions has its entry in RUN_OPTIONS");

// Calls `visit` with each entry of RUN_OPTIONS in turn: `visit(option)`, where `options.*option.member`
// is the option's value in `options` and `option.key` its key.
template <typename Visit>
constexpr void for_each_option(Visit&& visit) {
    std::apply([&visit](const auto&... option) { (visit(option), ...); }, RUN_OPTIONS);
}

// An option whose value differs between two sets of options.
struct ChangedOption {
    std::string_view key;
    bool shapes_page_text;
};

// The options whose values differ between `before` and `now`, in the order of RUN_OPTIONS.
inline std::vector<ChangedOption> changed_options(const RunOptions& before, const RunOptions& now) {
    std::vector<ChangedOption> changed;
    for_each_option([&](const auto& option) {
        if (before.*option.member != now.*option.member) {
            changed.push_back({option.key, option.shapes_page_text});
        }
    });
    return changed;
}

}  // namespace vornquist
