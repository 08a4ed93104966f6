/*
 * Tests the file helpers on real folders: atomic replacement of a file, removal of leftover
 * temporary files, and the text form of a folder's path. Each write test looks at the folder's
 * list of names as well as the contents, because a stray temporary file would show only there.
 * Failures are compared by their full message, which failure_of takes from the exception. The last
 * test ties folder_text to create_folder: the shortened text has to lead to the folder that was
 * really created.
 */
#include "core/files.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/run.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

using testing::in_child_with_file_size_limit;
using testing::names_in;
using testing::read_file;
using testing::ScratchFolder;

void write_plain(const std::filesystem::path& file, const std::string& contents) {
    std::ofstream(file, std::ios::binary) << contents;
}

// The message of the std::runtime_error that `action` throws, or "" when it throws none.
template <typename Action>
std::string failure_of(Action action) {
    // Other exception types pass through and fail the test. Filesystem errors are caught too,
    // since they derive from std::runtime_error.
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(WriteFileAtomically, ReplacesTheFileAndLeavesNoTemporaryFile) {
    ScratchFolder scratch;
    const auto target = scratch.path() / "kb.json";
    // Longer than the new contents, so writing over it in place without truncating would leave a
    // tail behind "new".
    write_plain(target, "an older and longer text");
    write_file_atomically(target, "new");
    EXPECT_EQ(read_file(target), "new");
    write_file_atomically(scratch.path() / "empty.json", "");
    EXPECT_EQ(read_file(scratch.path() / "empty.json"), "");
    EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"empty.json", "kb.json"}));
}

TEST(WriteFileAtomically, FailedWriteKeepsTheOldFile) {
    ScratchFolder scratch;
    const auto target = scratch.path() / "kb_backup.json";
    write_plain(target, "{\"previous\": \"snapshot\"}");

    // The text is 1,048,576 bytes against a limit of 4,096, so the write fails on size after the
    // target already exists. The limit is set in a child because it would otherwise hold for the
    // later tests in this process.
    const std::string message = in_child_with_file_size_limit(4096, [&] {
        const std::string large(1 << 20, 'x');
        return failure_of([&] { write_file_atomically(target, large); });
    });

    EXPECT_EQ(message, "Could not write " + target.string() + ": File too large");
    EXPECT_EQ(read_file(target), "{\"previous\": \"snapshot\"}");
    EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"kb_backup.json"});
}

TEST(WriteFileAtomically, FailuresNameTheFileAndTheCause) {
    ScratchFolder scratch;
    // The parent folder is absent, so no temporary file can be created; the message still names
    // the file asked for.
    const auto missing = scratch.path() / "missing" / "kb.json";
    EXPECT_EQ(failure_of([&] { write_file_atomically(missing, "{}"); }),
              "Could not write " + missing.string() + ": No such file or directory");

    // The rename fails when a folder holds the name; the temporary file goes with the failure.
    const auto folder_in_the_way = scratch.path() / "kb.json";
    std::filesystem::create_directory(folder_in_the_way);
    EXPECT_EQ(failure_of([&] { write_file_atomically(folder_in_the_way, "{}"); }),
              "Could not write " + folder_in_the_way.string() + ": Is a directory");
    EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"kb.json"});
}

TEST(WriteFileAtomically, LongestNameStillGetsATemporaryFile) {
    ScratchFolder scratch;
    // 254 bytes of two-byte characters and one "x": the temporary name is cut at a character boundary.
    std::string name = "x";
    // 1 + 127 × 2 makes 255 bytes, the longest name common Linux file systems take. A leading dot
    // and an ending like ".tmp-Ab3xYz" would add 12 more, so the temporary name can't hold the
    // whole of it.
    for (int i = 0; i < 127; ++i) {
        name += "\u00E9";
    }
    write_file_atomically(scratch.path() / name, "whole");
    EXPECT_EQ(read_file(scratch.path() / name), "whole");
    EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{name});
}

TEST(TemporaryFiles, OnlyTheProgramsOwnLeftoversAreRemoved) {
    ScratchFolder scratch;
    ScratchFolder outside;
    const auto folder = scratch.path();
    // The form is a dot, a name, ".tmp-" and six letters or digits. The name may contain dots
    // itself, as "report.pdf" does.
    for (const std::string leftover : {".kb_backup.json.tmp-Ab3xYz", ".report.pdf.tmp-000000"}) {
        EXPECT_TRUE(is_temporary_name(leftover)) << leftover;
        write_plain(folder / leftover, "left by a killed run");
    }
    // Each of these but "kb.json" misses the form by one point: no leading dot, five characters at
    // the end, a "!" among the six, seven characters, or no name before ".tmp-".
    const std::set<std::string> kept_files = {
        "kb.json", "notes.tmp-Ab3xYz", ".x.tmp-Ab3xY", ".x.tmp-Ab3xY!", ".x.tmp-Ab3xYzz", ".tmp-Ab3xYz",
    };
    for (const std::string& name : kept_files) {
        EXPECT_FALSE(is_temporary_name(name)) << name;
        write_plain(folder / name, "kept");
    }
    // A folder or a link of that form is nothing the program made; the link's target stays too.
    std::filesystem::create_directory(folder / ".dir.tmp-Ab3xYz");
    write_plain(outside.path() / "target", "outside");
    std::filesystem::create_symlink(outside.path() / "target", folder / ".link.tmp-Ab3xYz");

    remove_temporary_files(folder);
    remove_temporary_files(folder / "missing");  // nothing to do, and no failure

    // The folder and the link match by name but have to remain, so the name test alone can't
    // decide a removal.
    std::set<std::string> expected = kept_files;
    expected.insert({".dir.tmp-Ab3xYz", ".link.tmp-Ab3xYz"});
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(read_file(outside.path() / "target"), "outside");
}

TEST(FolderText, DropsOnlyWhatCannotChangeTheFolder) {
    struct Case {
        std::string written;
        std::string text;
    };
    // Repeated slashes, "." parts and a closing slash go; ".." stays, because the part before it
    // may be a link. A path never shrinks to nothing: "//" keeps one slash and "./" keeps its dot.
    const std::vector<Case> cases = {
        {"/home/ann/Documents/knowledge-project", "/home/ann/Documents/knowledge-project"},
        {"/home//ann///Documents/", "/home/ann/Documents"},
        {"/home/./ann/Documents/./kb/.", "/home/ann/Documents/kb"},
        {"/home/ann/link/../kb", "/home/ann/link/../kb"},
        {"../projects/./kb//", "../projects/kb"},
        {"Documents/kb", "Documents/kb"},
        {"//", "/"},
        {"/", "/"},
        {"./", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folder_text(c.written), c.text) << c.written;
    }
}

TEST(FolderText, NamesTheFolderThatIsCreatedBehindASymlink) {
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch.path() / "deep" / "inner");
    // The link points two levels down, so the real parent of its target and the folder holding the
    // link differ. With a link to "deep" itself both would be the scratch folder, and the test
    // would prove nothing.
    std::filesystem::create_directory_symlink(scratch.path() / "deep" / "inner", scratch.path() / "link");
    // "link/.." is "deep" on the disk, not the scratch folder that folding the pair would give.
    const auto folder = scratch.path() / "link" / ".." / "Project";
    create_folder(folder, "project folder");
    // Goes through the shortened text, while the next two checks use paths without the link to
    // show where the folder really is.
    EXPECT_TRUE(std::filesystem::is_directory(folder_text(folder)));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "deep" / "Project"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "Project"));
}

}  // namespace
}  // namespace vornquist
