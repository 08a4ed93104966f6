#pragma once

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace vornquist::testing {

// How a forked child ended: its exit status, or 128 plus the number of the signal that ended it, and
// the text it handed back.
struct ForkedResult {
    int status = -1;
    std::string answer;
};

// Runs `body` (returning std::string) in a forked child and hands back what it returned, so that a
// test can watch code that might crash the process, or change a limit of the process for good. The
// child ends with _exit, running no destructors of the test's objects.
template <typename Body>
ForkedResult run_forked(Body body) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        close(pipe_ends[0]);
        const std::string answer = body();
        const char* data = answer.data();
        std::size_t left = answer.size();
        while (left > 0) {
            const ssize_t written = write(pipe_ends[1], data, left);
            if (written <= 0) {
                _exit(2);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        _exit(0);
    }
    close(pipe_ends[1]);
    ForkedResult result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        result.answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Runs `body` in a forked child that something else may kill: `child` holds the child's process id
// while it runs, for a server thread of this process to send it SIGKILL at the right moment. Returns
// how the child ended, as run_forked does. Under a sanitizer the fork of a threaded program can deadlock
// in the child's first allocation; a test spawns its child instead (child_entry.h).
template <typename Body>
int run_killable(std::atomic<pid_t>& child, Body body) {
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        body();
        _exit(0);
    }
    child.store(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    child.store(0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vornquist::testing
