/*
 * Checks that saved run states survive a change of code. One test reads fixed files and writes
 * them back for a comparison byte by byte, the other looks at the members that reading fills in.
 * The inputs are literal texts and do not come from write_state, so a change to the writer cannot
 * silently change what the reader is tested with.
 */
#include "core/run_state.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

using testing::read_file;
using testing::ScratchFolder;

// State files as earlier packages hold them, byte for byte: a later version reads them and writes them
// back unchanged, with the same members in the same order.
TEST(RunStateFile, EarlierFilesAreReadAndWrittenBackUnchanged) {
    struct Case {
        std::string name;
        std::string file;
    };
    // The adjacent raw strings join into a single line of JSON without a line feed at the end.
    // "picked" is null in some files and a list in another, and each form must come back as it
    // was. The same holds for "sitemap" and "robots": the files without them must not gain them on
    // writing.
    const std::vector<Case> cases = {
        {"unfinished custom-URL run",
         R"({"version":1,"plan":{"mode":"Custom URLs","home":"","urls":["https://a.test/1","https://a.test/2"],)"
         R"("picked":null,"whole_categories":[],"images":true,"formats":["kb.json"],"main_content":false,)"
         R"("provider":"None","model":"","endpoint":""},"update":false,"finished":"","pages":[{"item":1,)"
         R"("address":"https://a.test/1","url":"https://a.test/1","etag":"","last_modified":"",)"
         R"("content_hash":"5d41402abc4b2a76","change":""}]})"},
        {"finished update of a whole site",
         R"({"version":1,"plan":{"mode":"Crawl Entire Website","home":"https://acme.test/","urls":[],)"
         R"("picked":["https://acme.test/a","https://acme.test/b"],"whole_categories":["Products"],)"
         R"("images":false,"formats":["kb.json","CSV","Q&A dataset"],"main_content":true,)"
         R"("provider":"Ollama","model":"llama3.2","endpoint":"http://localhost:11434/api/chat"},)"
         R"("update":true,"finished":"2026-05-04 17:30","pages":[{"item":2,"address":"https://acme.test/b",)"
         R"("url":"https://acme.test/b/","etag":"\"v2\"","last_modified":"Mon, 04 May 2026 10:00:00 GMT",)"
         R"("content_hash":"0123abcd","change":"changed"}]})"},
        // Options added later stand at the end of the plan, and only when set.
        {"whole-site run with the sitemap and robots.txt",
         R"({"version":1,"plan":{"mode":"Crawl Entire Website","home":"https://acme.test/","urls":[],)"
         R"("picked":null,"whole_categories":[],"images":true,"formats":["kb.json"],"main_content":false,)"
         R"("provider":"None","model":"","endpoint":"","sitemap":true,"robots":true},"update":false,)"
         R"("finished":"","pages":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder earlier;
        write_file_atomically(earlier.path() / PACKAGE_STATE_NAME, c.file);
        const StateReading reading = read_state(earlier.path(), PACKAGE_STATE_NAME);
        // A failed read leaves no state, and the write below dereferences it, so the test stops
        // here and shows the reported problem.
        ASSERT_TRUE(reading.state) << reading.problem;

        // Writing to a second folder makes sure that the file compared below comes from
        // write_state; in the first folder the original would still be there if nothing had been
        // written.
        const ScratchFolder later;
        write_state(later.path(), PACKAGE_STATE_NAME, *reading.state);
        EXPECT_EQ(read_file(later.path() / PACKAGE_STATE_NAME), c.file);
    }
}

// The options of a plan are read into their own members, not merely carried through.
TEST(RunStateFile, OptionsAreReadIntoThePlan) {
    const ScratchFolder folder;
    // The layout is the same as in the package files above, but under the other file name, so
    // read_state must take both.
    write_file_atomically(
        folder.path() / RUN_STATE_NAME,
        R"({"version":1,"plan":{"mode":"Custom URLs","home":"","urls":["https://a.test/"],"picked":null,)"
        R"("whole_categories":[],"images":false,"formats":["kb.json","TXT"],"main_content":true,)"
        R"("provider":"LM Studio","model":"local-model","endpoint":"http://127.0.0.1:1234/v1"},)"
        R"("update":false,"finished":"","pages":[]})");
    const StateReading reading = read_state(folder.path(), RUN_STATE_NAME);
    ASSERT_TRUE(reading.state) << reading.problem;
    // Refers into reading, which has to stay alive for the checks below.
    const RunOptions& options = reading.state->plan.options;
    // Images are off and main_content is on, so mixing up the two flags would fail. Provider,
    // model and endpoint are three different texts for the same reason.
    EXPECT_FALSE(options.images);
    EXPECT_EQ(options.formats, (std::vector<std::string>{"kb.json", "TXT"}));
    EXPECT_TRUE(options.main_content);
    EXPECT_EQ(options.provider, "LM Studio");
    EXPECT_EQ(options.model, "local-model");
    EXPECT_EQ(options.endpoint, "http://127.0.0.1:1234/v1");
}

}  // namespace
}  // namespace vornquist
