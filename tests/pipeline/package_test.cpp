/*
 * Checks what write_outputs leaves on disk and in the log for a given document, image map, folder
 * and list of ticked formats. Successful runs are compared with golden files and exact sets of
 * file names, so leftovers show up as well as missing files. The failing runs put something in the
 * way on disk, then check the error text, the files already written and that the closing log line
 * is absent.
 */
#include "pipeline/package.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/knowledge.h"
#include "core/run.h"
#include "output/exports.h"
#include "tests/support/recording.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::LogLines;
using testing::names_in;
using testing::read_file;
using testing::ScratchFolder;

// The golden export files of the output tests: a document, and what each format makes of it.
const fs::path GOLDEN = GOLDEN_FOLDER;

// The input from which the golden export files were made; a change to document.json needs matching
// changes in those files.
Json golden_document() {
    return Json::parse(read_file(GOLDEN / "document.json"));
}

void write_plain(const fs::path& file, const std::string& contents) {
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the caller goes on. Binary mode keeps line endings as given.
    std::ofstream(file, std::ios::binary) << contents;
}

TEST(WriteOutputs, EmptyImageMapIsThreeLines) {
    // Two-space indent and no newline at the end; tests that read image_map.json back compare
    // against this same text.
    EXPECT_EQ(pretty_json(empty_image_map()), "{\n  \"images\": []\n}");
}

TEST(WriteOutputs, WritesKbJsonAndImageMapIntoNewParents) {
    ScratchFolder scratch;
    // Neither save nor nested exists yet, so write_outputs has to create the whole chain of
    // folders.
    const auto folder = scratch.path() / "save" / "nested" / "Project";
    const Json document = knowledge_from({Page{"https://example.com/",
                                               "Home",
                                               "Welcome to the home of our widget system.",
                                               {},
                                               "requests_normal"}},
                                         "Project");
    std::vector<std::string> logged;

    // Only other formats ticked: kb.json is still written, beside the ticked formats' files.
    write_outputs(document, empty_image_map(), folder, {"Markdown", "CSV"},
                  [&](const std::string& line) { logged.push_back(line); });

    EXPECT_EQ(read_file(folder / "kb.json"), pretty_json(document));
    EXPECT_EQ(read_file(folder / "image_map.json"), "{\n  \"images\": []\n}");
    // An exact set, so a file for an unticked format would fail the test too.
    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{"image_map.json", "kb.json", "knowledge_base.md", "pages.csv"}));
    EXPECT_EQ(logged, std::vector<std::string>{"Files created in: " + folder.string()});
}

TEST(WriteOutputs, FolderThatCannotBeCreatedGivesAClearMessage) {
    ScratchFolder scratch;
    write_plain(scratch.path() / "plain", "a file, not a folder");
    // The parent is a regular file, so the system refuses to create anything beneath it, and its
    // reason ends the expected message. An empty document is enough because the failure comes
    // before any file is written.
    const auto folder = scratch.path() / "plain" / "Project";
    std::vector<std::string> logged;
    EXPECT_EQ(failure_of([&] {
                  write_outputs(Json::object(), empty_image_map(), folder, {"kb.json"},
                                [&](const std::string& line) { logged.push_back(line); });
              }),
              "Could not create the folder " + folder_text(folder) + ": Not a directory");
    EXPECT_TRUE(logged.empty());
}

TEST(WriteOutputs, WriteOutputsWritesEveryTickedFormatInOrderThenLogs) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "project";
    const Json document = golden_document();
    LogLines log;

    write_outputs(document, empty_image_map(), folder,
                  {"kb.json", "Markdown", "TXT", "CSV", "JSONL", "FAQ", "Q&A dataset", "Chunks"}, log.sink());

    for (const ExportFormat& format : EXPORT_FORMATS) {
        EXPECT_EQ(read_file(folder / format.file_name), read_file(GOLDEN / format.file_name)) << format.name;
    }
    EXPECT_EQ(read_file(folder / "kb.json"), pretty_json(document));
    // Seven export files plus kb.json and image_map.json make nine.
    EXPECT_EQ(names_in(folder).size(), 9u);  // no temporary file is left behind
    EXPECT_EQ(log.lines, std::vector<std::string>{"Files created in: " + folder.string()});
}

TEST(WriteOutputs, OnlyCsvTickedLeavesOtherFormatsOldFilesAlone) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path();
    // Both files exist before the call, but only pages.csv belongs to a ticked format. The first
    // must survive unchanged and the second must be replaced whole, not appended to.
    std::ofstream(folder / "knowledge_base.md") << "from an earlier run";
    std::ofstream(folder / "pages.csv") << "from an earlier run";
    LogLines log;

    write_outputs(golden_document(), empty_image_map(), folder, {"CSV"}, log.sink());

    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{"image_map.json", "kb.json", "knowledge_base.md", "pages.csv"}));
    EXPECT_EQ(read_file(folder / "knowledge_base.md"), "from an earlier run");
    EXPECT_EQ(read_file(folder / "pages.csv"), read_file(GOLDEN / "pages.csv"));
}

TEST(WriteOutputs, AFileThatCannotBeWrittenStopsTheRestAndTheClosingLine) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path();
    // A directory with the target's name makes this one write fail while the files before it in
    // the order succeed.
    fs::create_directory(folder / "pages.jsonl");  // in the way of the fourth file
    LogLines log;

    const std::string message = failure_of([&] {
        write_outputs(golden_document(), empty_image_map(), folder,
                      {"Markdown", "TXT", "CSV", "JSONL", "FAQ"}, log.sink());
    });

    EXPECT_EQ(message, "Could not write " + (folder / "pages.jsonl").string() + ": Is a directory");
    // Files written before the failure stay; nothing is rolled back. They include kb.json, though
    // it was not ticked. The FAQ file comes after JSONL and is never reached, and pages.jsonl in
    // this set is the directory made above.
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"image_map.json", "kb.json", "knowledge_base.md",
                                                       "knowledge_base.txt", "pages.csv", "pages.jsonl"}));
    // The closing line is logged only after the last file, so its absence marks an incomplete
    // package.
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace vornquist
