/*
 * Checks how parse_command_line turns typed arguments into a form, a page pick and flags, and
 * which message it refuses bad ones with. The first test builds the same form by hand and passes
 * both through run_request, so they are compared after the request's own tidying and not as typed.
 * The second test reads each faulty argument list in a forked child and compares the text that
 * comes back. Its pick files lie in a scratch folder that has to last until the last child has
 * read them.
 */
#include "app/command_line.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/form.h"
#include "tests/support/forked.h"
#include "tests/support/nested_json.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

// The form that the window would hold after the same choices, option by option.
TEST(ParseCommandLine, FillsTheFormAsTheWindowWould) {
    // Three addresses give two: "example.com/a" gains its https scheme in run_request and then
    // equals the third one, while the second keeps http. The options also mix "--url value" with
    // "--url=value", so both spellings are covered.
    const CommandLine typed =
        parse_command_line({"--project", "acme", "--url", "example.com/a", "--url=http://x.test/", "--url",
                            "https://example.com/a", "--format", "CSV", "--format=TXT", "--provider",
                            "Ollama", "--model", "mine", "--no-images", "--main-content"});
    Form expected;
    expected.project = "acme";
    expected.urls = {"https://example.com/a", "http://x.test/"};
    expected.options.formats = {"TXT", "CSV"};  // in the window's order, not the options'
    expected.options.provider = "Ollama";
    // Has to come before the model is set: the provider's defaults fill the form first, and the
    // typed "mine" then stands over them.
    apply_provider_defaults(expected);
    expected.options.model = "mine";
    expected.options.images = false;
    EXPECT_EQ(run_request(typed.form).urls, run_request(expected).urls);
    EXPECT_EQ(run_request(typed.form).options.formats, run_request(expected).options.formats);
    EXPECT_EQ(typed.form.options.model, "mine");
    EXPECT_EQ(typed.form.options.endpoint, expected.options.endpoint);
    // Without this, the endpoint comparison above would also pass if both sides were empty.
    EXPECT_FALSE(expected.options.endpoint.empty());
    EXPECT_EQ(typed.form.options.images, false);
    EXPECT_TRUE(run_request(typed.form).options.main_content);
    EXPECT_EQ(typed.form.project, "acme");

    // The pick is split at the comma and the blank after it dropped, so "Products, Blog" gives
    // "Products" and "Blog".
    const CommandLine site =
        parse_command_line({"--site", "https://example.com", "--pick", "Products, Blog"});
    EXPECT_EQ(site.form.mode, MODE_CRAWL);
    EXPECT_FALSE(run_request(site.form).options.main_content);
    EXPECT_EQ(site.form.home, "https://example.com");
    EXPECT_EQ(site.pick.kind, PagePick::Kind::categories);
    EXPECT_EQ(site.pick.categories, (std::vector<std::string>{"Products", "Blog"}));
    EXPECT_TRUE(parse_command_line({"--site", "https://example.com", "--map-only"}).map_only);
    // Help asks for nothing else: the checks of a run's options are not made.
    EXPECT_TRUE(parse_command_line({"--pick", "all", "-h"}).help);
}

TEST(ParseCommandLine, Refusals) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Pick files nested deeper than JSON from outside may be, with a category after the deep one.
    const testing::ScratchFolder scratch;
    // Writes the pick file as well as returning the arguments that name it. The stream is a
    // temporary, closed at the end of its statement, so the file is complete before a child opens
    // it.
    auto deep_pick_file = [&scratch](std::size_t depth) {
        const std::string name = (scratch.path() / ("deep-" + std::to_string(depth) + ".json")).string();
        std::ofstream(name) << R"({"Products": )" << testing::nested_arrays(depth) << R"(, "Other": []})";
        return std::vector<std::string>{"--site", "https://example.com", "--pick-file", name};
    };
    // Builds the path just as deep_pick_file does; the two have to change together, since the
    // message quotes the file's name.
    auto deep_message = [&scratch](std::size_t depth) {
        return "--pick-file: " + (scratch.path() / ("deep-" + std::to_string(depth) + ".json")).string() +
               " is neither a site map in JSON nor a list of addresses (JSON parse error: the value nests "
               "deeper than 256 levels)";
    };
    // Building this table writes the three deep files. The depths lie far beyond the 256 levels in
    // the message, so the reader has to stop by counting and not by running out of stack. "/" and
    // /proc/self/mem can be opened but not read, which tests a failure later than that of the
    // nonexistent file.
    const std::vector<Case> cases = {
        {deep_pick_file(100000), deep_message(100000)},
        {deep_pick_file(300000), deep_message(300000)},
        {deep_pick_file(1000000), deep_message(1000000)},
        {{"--key"},
         "--key is not accepted: arguments are visible to every user of the machine; give the key in "
         "VORNQUIST_API_KEY or in a file named by --api-key-file"},
        {{"--api-key=sk-x"},
         "--api-key is not accepted: arguments are visible to every user of the machine; give "
         "the key in VORNQUIST_API_KEY or in a file named by --api-key-file"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--model"}, "--model needs a value"},
        {{"-x"}, "unknown option \"-x\""},
        {{"--pick", ""}, "--pick: name \"all\" or one or more categories"},
        {{"--url", "a.test", "--site", "b.test", "--pick", "all"},
         "--site maps a whole website; it does not go with --url or --urls-file"},
        {{"--urls-file", "/nonexistent/urls.txt"},
         "--urls-file: cannot read /nonexistent/urls.txt: No such file or directory"},
        {{"--urls-file", "/"}, "--urls-file: cannot read /: Is a directory"},
        {{"--site", "b.test", "--pick-file", "/proc/self/mem"},
         "--pick-file: cannot read /proc/self/mem: Input/output error"},
    };
    for (const Case& c : cases) {
        // In a child of its own, so that an option that crashes the reader fails this case alone.
        const testing::ForkedResult result = testing::run_forked([&c] {
            try {
                parse_command_line(c.arguments);
            } catch (const UsageError& error) {
                // The explicit string gives both returns of the lambda one type, as its deduced
                // return type requires.
                return std::string(error.what());
            }
            return "no refusal for " + c.arguments[0];
        });
        // Checked apart from the answer, so a child that died shows up as such and not just as a
        // wrong message.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.answer, c.message);
    }
}

}  // namespace
}  // namespace vornquist
