/*
 * Starts a program with its output sent to files and keeps its exit status once it has been
 * reaped. Files rather than pipes mean that a child with much to say does not block while nobody
 * reads. status_ is -1 until wait has succeeded, and both wait and the destructor go by that to
 * tell whether the child still has to be reaped.
 */
#include "tests/support/child_process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/scratch_folder.h"

extern char** environ;

namespace vornquist::testing {

namespace {

std::atomic<int> children_started{0};

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& output_folder,
                           const std::vector<std::pair<std::string, std::string>>& environment,
                           const std::filesystem::path& error_device) {
    // The counter is shared by the whole test program, so children given the same folder write to
    // child0.out, child1.out and so on.
    const std::string name = "child" + std::to_string(children_started++);
    output_ = output_folder / (name + ".out");
    error_ = output_folder / (name + ".err");

    std::vector<std::string> argument_texts = {program};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // 18 is the length of the text with its "=", so a longer name that merely begins the same
        // way is kept.
        if (std::strncmp(*entry, "VORNQUIST_API_KEY=", 18) != 0) {
            environment_texts.emplace_back(*entry);
        }
    }
    for (const auto& [variable, value] : environment) {
        environment_texts.push_back(variable + "=" + value);
    }
    // The pointers lead into `texts`, which must neither grow nor go away before the spawn.
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts) {
            list.push_back(text.data());
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<char*> envp = pointers(environment_texts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (error_device.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, error_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        // O_NOCTTY keeps a terminal opened here from becoming the child's controlling terminal.
        // Without O_CREAT, the device has to exist already.
        posix_spawn_file_actions_addopen(&actions, 2, error_device.c_str(), O_WRONLY | O_NOCTTY, 0);
    }
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. Throwing from the constructor also means the
    // destructor does not run, so kill is not called with a pid_ that was never set; -1 there
    // would signal every process it may.
    if (failed != 0) {
        throw std::runtime_error("could not start " + program + ": " + std::strerror(failed));
    }
}

ChildProcess::~ChildProcess() {
    // Once reaped, the process id may belong to another process, so it must not be signalled any
    // more.
    if (status_ < 0) {
        kill(pid_, SIGKILL);
        wait();
    }
}

int ChildProcess::wait() {
    // A child can be reaped once; a second waitpid would fail, so later calls get the kept status.
    if (status_ >= 0) {
        return status_;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

std::string ChildProcess::standard_output() const {
    return read_file(output_);
}

std::string ChildProcess::standard_error() const {
    return std::filesystem::exists(error_) ? read_file(error_) : std::string();
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& output_folder,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
    ChildProcess child(program, arguments, output_folder, environment);
    const int status = child.wait();
    return {status, child.standard_output(), child.standard_error()};
}

}  // namespace vornquist::testing
