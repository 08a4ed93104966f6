#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "fetch/file_descriptor.h"

namespace vornquist {

// A free port on the loopback interface, as the kernel picks one, for a server about to be started.
// `user` names that server in the failure message ("Could not find a free port for {user}").
int free_loopback_port(const std::string& user);

// What a GuardedProcess starts.
struct ChildCommand {
    std::string name;                    // in failure messages: "Could not start {name}: {cause}"
    std::vector<std::string> arguments;  // the program's path first
    // "NAME=value" entries that replace or add to this process's environment for the program.
    std::vector<std::string> environment;
    // Receives standard output and error (created or truncated); /dev/null when empty. Standard input
    // is always /dev/null.
    std::filesystem::path output;
    // When not empty, the guard removes this folder if this process dies before the program is ended,
    // after killing the processes that name it (processes_naming), which may have left the group.
    std::filesystem::path orphan_folder;
};

// The live processes that name `folder`: TMPDIR={folder} in their environment, or a path inside it on
// their command line. A program given the folder as its TMPDIR is found with everything it started,
// also the processes that run in sessions of their own, out of reach of a process-group kill, and those
// that rewrite their environment for their process titles but name a place inside the folder.
std::vector<pid_t> processes_naming(const std::filesystem::path& folder);

// A program (a browser driver, a local model server) running as a child for as long as its owner lives,
// in a process group of its own. Ending the owner, calling `end`, or the death of this process in any
// manner (std::_Exit when the window closes during a run, a crash, a kill) kills that whole group, so
// nothing the program started outlives it.
//
// A small guard process, forked first, starts the program as its own child and holds one end of a pipe
// (a socket pair) whose other end only the owner holds. The closing of that end wakes the guard, which
// kills the program's group and reaps it; `end` says goodbye first, so a closing without it is the
// owner's death. Move-only: exactly one owner ends the program.
class GuardedProcess {
public:
    GuardedProcess() = default;  // no program
    // Starts the program; it may not be ready for work yet. Throws with the cause.
    explicit GuardedProcess(const ChildCommand& command);
    ~GuardedProcess() { end(); }

    GuardedProcess(GuardedProcess&& other) noexcept;
    GuardedProcess& operator=(GuardedProcess&& other) noexcept;
    GuardedProcess(const GuardedProcess&) = delete;
    GuardedProcess& operator=(const GuardedProcess&) = delete;

    // Whether the program has ended, on its own or through `end`. Never waits.
    bool has_ended() noexcept;

    // Kills the program's process group and waits until the guard has reaped it. Calling it again does
    // nothing.
    void end() noexcept;

private:
    pid_t guard_ = -1;
    FileDescriptor guard_pipe_;  // the write end
};

}  // namespace vornquist
