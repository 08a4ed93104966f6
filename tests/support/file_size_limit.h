#pragma once

#include <csignal>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vornquist::testing {

// Runs `body` in a child process whose files may not grow beyond `limit` bytes, and returns the text the
// child hands back. A write past the limit then fails with EFBIG, as a full disk fails with ENOSPC. The
// limit ends with the child, so no other test can inherit it.
template <typename Body>
std::string in_child_with_file_size_limit(rlim_t limit, Body body) {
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
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        std::string answer = setrlimit(RLIMIT_FSIZE, &small) == 0 ? body() : "setrlimit failed";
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
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return answer;
}

}  // namespace vornquist::testing
