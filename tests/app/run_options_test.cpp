// Every run option on its way from the form through the run request and the saved state of a run to the
// command line, and back. An option that one of them drops, or that the table below does not know,
// fails here.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "core/files.h"
#include "core/form.h"
#include "core/run_options.h"
#include "core/run_state.h"
#include "tests/support/option_differences.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

using testing::differing_options;
using testing::read_file;
using testing::ScratchFolder;
using Arguments = std::vector<std::string>;
using Keys = std::vector<std::string>;

// One option: how the user sets it away from its default, and the command-line arguments that give it
// its value in `options`.
struct OptionCase {
    std::string key;  // in a saved plan
    std::function<void(RunOptions& options)> set;
    std::function<Arguments(const RunOptions& options)> arguments;
};

const std::vector<OptionCase> CASES = {
    {"images", [](RunOptions& o) { o.images = false; },
     [](const RunOptions& o) { return o.images ? Arguments{} : Arguments{"--no-images"}; }},
    {"formats",
     [](RunOptions& o) {
         o.formats = {"Markdown", "CSV", "Q&A dataset"};
     },
     [](const RunOptions& o) {
         Arguments arguments;
         for (const std::string& name : o.formats) {
             arguments.insert(arguments.end(), {"--format", name});
         }
         return arguments;
     }},
    {"main_content", [](RunOptions& o) { o.main_content = true; },
     [](const RunOptions& o) { return o.main_content ? Arguments{"--main-content"} : Arguments{}; }},
    {"provider", [](RunOptions& o) { o.provider = "Ollama"; },
     [](const RunOptions& o) {
         return Arguments{"--provider", o.provider};
     }},
    // Neither the model nor the endpoint is Ollama's default: the values given must win over the provider's.
    {"model", [](RunOptions& o) { o.model = "llama3.2:1b"; },
     [](const RunOptions& o) {
         return Arguments{"--model", o.model};
     }},
    {"endpoint", [](RunOptions& o) { o.endpoint = "http://127.0.0.1:11434/api/chat"; },
     [](const RunOptions& o) {
         return Arguments{"--endpoint", o.endpoint};
     }},
    {"sitemap", [](RunOptions& o) { o.sitemap = true; },
     [](const RunOptions& o) { return o.sitemap ? Arguments{"--sitemap"} : Arguments{}; }},
    {"robots", [](RunOptions& o) { o.robots = true; },
     [](const RunOptions& o) { return o.robots ? Arguments{"--robots"} : Arguments{}; }},
};

TEST(RunOptions, TheTableKnowsEveryOptionAndSetsEachAwayFromItsDefault) {
    Keys known;
    for (const OptionCase& c : CASES) {
        known.push_back(c.key);
        RunOptions options;
        c.set(options);
        EXPECT_EQ(differing_options(options, RunOptions{}), Keys{c.key});
    }
    EXPECT_EQ(known, testing::option_keys());
}

TEST(RunOptions, EveryValueSurvivesTheRequestTheSavedStateAndTheCommandLine) {
    RunOptions every_option_set;
    for (const OptionCase& c : CASES) {
        c.set(every_option_set);
    }
    struct Walk {
        std::string name;
        RunOptions options;
    };
    const std::vector<Walk> walks = {{"every option at its default", RunOptions{}},
                                     {"every option set", every_option_set}};
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.name);
        Form form;
        form.project = "acme";
        form.urls = {"https://a.test/"};
        form.key = "sk-walk-secret";
        form.options = walk.options;

        const RunRequest request = run_request(form);
        EXPECT_EQ(differing_options(request.options, walk.options), Keys{});
        EXPECT_EQ(request.api_key, form.key);

        // The plan a run saves, written to its file and read back; the key is never saved.
        const ScratchFolder folder;
        RunState state;
        state.plan = plan_of(request);
        write_state(folder.path(), RUN_STATE_NAME, state);
        EXPECT_EQ(read_file(folder.path() / RUN_STATE_NAME).find(form.key), std::string::npos);
        const StateReading reading = read_state(folder.path(), RUN_STATE_NAME);
        ASSERT_TRUE(reading.state) << reading.problem;
        const RunOptions& saved = reading.state->plan.options;
        EXPECT_EQ(differing_options(saved, walk.options), Keys{});

        // The command line that sets the saved values, read back, makes the same request again.
        Arguments arguments = {"--project", form.project, "--url", form.urls.front()};
        for (const OptionCase& c : CASES) {
            const Arguments more = c.arguments(saved);
            arguments.insert(arguments.end(), more.begin(), more.end());
        }
        const CommandLine parsed = parse_command_line(arguments);
        EXPECT_EQ(differing_options(parsed.form.options, walk.options), Keys{});
        EXPECT_EQ(differing_options(run_request(parsed.form).options, request.options), Keys{});
    }
}

// The plan of a package made before an option existed still reads, with the option at its default.
TEST(RunOptions, APlanFromBeforeALaterOptionReadsWithItsDefault) {
    const ScratchFolder folder;
    RunState state;
    state.plan.options.sitemap = true;
    state.plan.options.robots = true;
    Json json = state_json(state);
    json["plan"].erase("sitemap");
    json["plan"].erase("robots");
    write_file_atomically(folder.path() / PACKAGE_STATE_NAME, json.dump());
    const StateReading reading = read_state(folder.path(), PACKAGE_STATE_NAME);
    ASSERT_TRUE(reading.state) << reading.problem;
    EXPECT_EQ(differing_options(reading.state->plan.options, RunOptions{}), Keys{});

    // An option of the first files missing is a damaged file still.
    json["plan"].erase("images");
    write_file_atomically(folder.path() / PACKAGE_STATE_NAME, json.dump());
    EXPECT_FALSE(read_state(folder.path(), PACKAGE_STATE_NAME).state);
}

}  // namespace
}  // namespace vornquist
