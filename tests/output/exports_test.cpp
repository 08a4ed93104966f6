#include "output/exports.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/unicode.h"
#include "tests/support/file_size_limit.h"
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

// The golden document holds non-ASCII titles, a comma, quotation marks, CR LF, a tab and other control
// characters in a content, an empty title with an empty content, a downloaded file's record, and
// contents of exactly 1500 and of 1501 characters. The expected files beside it were written by an
// independent JSON and CSV implementation.
const fs::path GOLDEN = GOLDEN_FOLDER;

Json golden_document() {
    return Json::parse(read_file(GOLDEN / "document.json"));
}

TEST(Exports, EachFormatMatchesItsGoldenFile) {
    const Json document = golden_document();
    for (const ExportFormat& format : EXPORT_FORMATS) {
        EXPECT_EQ(format.render(document), read_file(GOLDEN / format.file_name)) << format.name;
    }
}

TEST(Exports, AFailedWriteLeavesTheEarlierFileWhole) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path();
    const std::string earlier = "url,title,content\r\nhttps://old.test/,Old,Old text\r\n";
    std::ofstream(folder / "pages.csv") << earlier;
    const Json document = golden_document();

    // The disk fills up while the new CSV file is written.
    const std::string message = testing::in_child_with_file_size_limit(
        4096, [&] { return failure_of([&] { write_exports(document, folder, {"CSV"}); }); });

    EXPECT_EQ(message, "Could not write " + (folder / "pages.csv").string() + ": File too large");
    EXPECT_EQ(read_file(folder / "pages.csv"), earlier);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"pages.csv"});
}

TEST(Exports, NoPages) {
    const Json document = {{"schema_version", "1.0"}, {"project", "p"}, {"pages", Json::array()}};
    EXPECT_EQ(markdown_export(document), "");
    EXPECT_EQ(text_export(document), "");
    EXPECT_EQ(csv_export(document), "url,title,content\r\n");
    EXPECT_EQ(jsonl_export(document), "");
    EXPECT_EQ(faq_export(document), "[]");
    EXPECT_EQ(qa_dataset_export(document), "");
}

TEST(Exports, QuestionRowCutsTheAnswerAt1500CodePoints) {
    struct Case {
        std::string content;
        std::string answer;
    };
    const std::string wide_1500 = [] {
        std::string text;
        for (int i = 0; i < 1500; ++i) {
            text += "€";
        }
        return text;
    }();
    const std::vector<Case> cases = {
        {"", ""},
        {wide_1500, wide_1500},
        {wide_1500 + "x", wide_1500},
        {std::string(1499, 'a') + "\nb", std::string(1499, 'a') + "\n"},
    };
    for (const Case& c : cases) {
        const Json row = question_row({{"url", "u"}, {"title", "T"}, {"content", c.content}});
        EXPECT_EQ(row.dump(),
                  Json({{"question", "What does T say?"}, {"answer", c.answer}, {"source_url", "u"}}).dump());
        EXPECT_EQ(unicode::length(row["answer"].get<std::string>()), unicode::length(c.answer));
    }
    // A field the entry lacks counts as the empty text.
    EXPECT_EQ(one_line_json(question_row(Json::object())),
              R"({"question": "What does  say?", "answer": "", "source_url": ""})");
}

TEST(Exports, CsvQuotesOnlyWhereNeeded) {
    const Json document = {
        {"pages",
         {{{"url", "https://h/a,b"}, {"title", "plain"}, {"content", "cr\ronly"}},
          {{"url", "https://h/q"}, {"title", "say \"x\""}, {"content", "semi; colon 'single'"}},
          {{"title", "no url"}}}}};
    EXPECT_EQ(csv_export(document),
              "url,title,content\r\n"
              "\"https://h/a,b\",plain,\"cr\ronly\"\r\n"
              "https://h/q,\"say \"\"x\"\"\",semi; colon 'single'\r\n"
              ",no url,\r\n");
}

}  // namespace
}  // namespace vornquist
