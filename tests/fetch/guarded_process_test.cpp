#include "fetch/guarded_process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fetch/file_descriptor.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether the process runs; a zombie waiting for a parent that will never reap it counts as gone.
bool is_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const std::size_t after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] != 'Z';
}

// Waits up to fifteen seconds for `condition`.
template <typename Condition>
bool comes_true(Condition&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The process numbers that a shell wrote to `output`, once it has written `count` of them.
std::vector<pid_t> written_pids(const fs::path& output, std::size_t count) {
    std::vector<pid_t> pids;
    const bool written = comes_true([&] {
        pids.clear();
        std::ifstream file(output);
        for (pid_t pid = 0; file >> pid;) {
            pids.push_back(pid);
        }
        return pids.size() >= count;
    });
    if (!written) {
        throw std::runtime_error("the shell did not write its process numbers");
    }
    return pids;
}

// A shell that writes its own number and that of a child in its process group, then waits.
ChildCommand shell_with_child(const fs::path& output) {
    return {.name = "a test shell",
            .arguments = {"/bin/sh", "-c", "sleep 60 & echo $$ $!; wait"},
            .environment = {},
            .output = output,
            .orphan_folder = {}};
}

TEST(GuardedProcess, EndingTheOwnerEndsTheWholeProcessGroup) {
    const testing::ScratchFolder scratch;
    const fs::path output = scratch.path() / "pids";
    std::vector<pid_t> pids;
    {
        GuardedProcess moved_from(shell_with_child(output));
        pids = written_pids(output, 2);
        GuardedProcess shell = std::move(moved_from);
        moved_from.end();  // owns nothing any more: the program stays
        EXPECT_FALSE(shell.has_ended());
        EXPECT_TRUE(is_running(pids[0]) && is_running(pids[1]));
    }
    EXPECT_TRUE(comes_true([&] { return !is_running(pids[0]) && !is_running(pids[1]); }));
}

// The way a server in a test is started: the owner is a member, and a start that fails after it (the
// server never answers) ends the program as well.
TEST(GuardedProcess, AStartThatFailsLaterEndsTheProgram) {
    struct Server {
        explicit Server(const fs::path& output) : process(shell_with_child(output)) {
            pids = written_pids(output, 2);
            throw std::runtime_error("the server did not become ready");
        }
        GuardedProcess process;
        std::vector<pid_t> pids;
    };
    const testing::ScratchFolder scratch;
    EXPECT_THROW(Server server(scratch.path() / "pids"), std::runtime_error);
    const std::vector<pid_t> pids = written_pids(scratch.path() / "pids", 2);
    EXPECT_TRUE(comes_true([&] { return !is_running(pids[0]) && !is_running(pids[1]); }));
}

// Also a process that left the group for a session of its own, as a browser's crash handler does: it
// names the folder as its TMPDIR.
TEST(GuardedProcess, TheOwnersDeathEndsTheProgramAndRemovesItsFolder) {
    const testing::ScratchFolder scratch;
    const fs::path output = scratch.path() / "pids";
    const fs::path folder = scratch.path() / "program-folder";
    fs::create_directory(folder);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        // The owner dies without running a destructor, as after std::_Exit, a crash or a kill.
        try {
            const GuardedProcess shell({.name = "a test shell",
                                        .arguments = {"/bin/sh", "-c",
                                                      "sleep 60 & child=$!; setsid sleep 777 & "
                                                      "echo $$ $child $!; wait"},
                                        .environment = {"TMPDIR=" + folder.string()},
                                        .output = output,
                                        .orphan_folder = folder});
            written_pids(output, 3);
            std::_Exit(0);
        } catch (const std::exception&) {
            std::_Exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<pid_t> pids = written_pids(output, 3);
    EXPECT_TRUE(comes_true([&] { return !is_running(pids[0]) && !is_running(pids[1]); }));
    EXPECT_TRUE(comes_true([&] { return !is_running(pids[2]); })) << "the process in its own session";
    EXPECT_TRUE(comes_true([&] { return !fs::exists(folder); }));
}

// Ended on purpose, the program leaves its folder to the owner, who may still read it.
TEST(GuardedProcess, AnOwnerThatEndsTheProgramKeepsItsFolder) {
    const testing::ScratchFolder scratch;
    const fs::path folder = scratch.path() / "program-folder";
    fs::create_directory(folder);
    ChildCommand command = shell_with_child(scratch.path() / "pids");
    command.orphan_folder = folder;
    GuardedProcess shell(command);
    const std::vector<pid_t> pids = written_pids(scratch.path() / "pids", 2);
    shell.end();  // returns once the guard is done
    EXPECT_TRUE(comes_true([&] { return !is_running(pids[0]) && !is_running(pids[1]); }));
    EXPECT_TRUE(fs::exists(folder));
}

TEST(GuardedProcess, ProgramsGetTheirEnvironmentAndOutputAndAreSeenToEnd) {
    const testing::ScratchFolder scratch;
    ::setenv("VORNQUIST_GUARD_TEST", "inherited", 1);
    struct Case {
        std::vector<std::string> environment;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{}, "inherited|kept"},
        {{"VORNQUIST_GUARD_TEST=replaced"}, "replaced|kept"},
        {{"VORNQUIST_GUARD_OTHER=added"}, "inherited|added"},
    };
    for (const Case& c : cases) {
        const fs::path output = scratch.path() / "output";
        GuardedProcess shell({.name = "a test shell",
                              .arguments = {"/bin/sh", "-c",
                                            "printf '%s|%s' \"$VORNQUIST_GUARD_TEST\" "
                                            "\"${VORNQUIST_GUARD_OTHER:-kept}\"; read line"},
                              .environment = c.environment,
                              .output = output,
                              .orphan_folder = {}});
        // Standard input is empty, so the shell's read ends it.
        EXPECT_TRUE(comes_true([&] { return shell.has_ended(); }));
        EXPECT_EQ(testing::read_file(output), c.output);
    }
    ::unsetenv("VORNQUIST_GUARD_TEST");

    // A program that cannot be run ends at once; there is nothing to wait for.
    GuardedProcess missing({.name = "nothing",
                            .arguments = {"/nonexistent/program"},
                            .environment = {},
                            .output = {},
                            .orphan_folder = {}});
    EXPECT_TRUE(comes_true([&] { return missing.has_ended(); }));
}

TEST(GuardedProcess, FreeLoopbackPortsCanBeBound) {
    const int port = free_loopback_port("a test");
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
}

TEST(FileDescriptor, TheOneOwnerClosesIt) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int read_end = ends[0];
    {
        FileDescriptor first(read_end);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.is_open());
        EXPECT_EQ(second.get(), read_end);
        first.reset();  // owns nothing: closes nothing
        EXPECT_NE(::fcntl(read_end, F_GETFD), -1);

        FileDescriptor third(ends[1]);
        third = std::move(second);  // the write end is closed here
        EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
        EXPECT_EQ(third.get(), read_end);
    }
    EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vornquist
