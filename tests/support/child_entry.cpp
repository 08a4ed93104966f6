/*
 * Runs one named function in a fresh copy of the running test program, passing the name and the
 * argument through two environment variables. spawn_child_entry sets them and starts the program;
 * there run_child_entry_if_asked looks the name up in the map that register_child_entry fills.
 * Parent and child are the same program, so an entry registered at namespace scope is known in
 * both before main begins.
 */
#include "tests/support/child_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vornquist::testing {

namespace {

constexpr const char* ENTRY_VARIABLE = "VORNQUIST_TEST_CHILD_ENTRY";
constexpr const char* ARGUMENT_VARIABLE = "VORNQUIST_TEST_CHILD_ARGUMENT";

// A function-local static is built on first use, so entries can register from initialisers in
// other source files, whatever order those run in.
std::map<std::string, ChildEntry>& entries() {
    static std::map<std::string, ChildEntry> registered;
    return registered;
}

}  // namespace

bool register_child_entry(const char* name, ChildEntry entry) {
    entries()[name] = entry;
    return true;
}

pid_t spawn_child_entry(const char* name, const std::string& argument) {
    // The environment of this process, with the entry and its argument added.
    std::vector<std::string> variables = {std::string(ENTRY_VARIABLE) + "=" + name,
                                          std::string(ARGUMENT_VARIABLE) + "=" + argument};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // Drops the variables a child inherited from its own spawn, so that a nested child does
        // not get two values for one name.
        if (!std::string(*variable).starts_with("VORNQUIST_TEST_CHILD_")) {
            variables.emplace_back(*variable);
        }
    }
    std::vector<char*> environment;
    // Pointers are taken once the list is complete: a later emplace_back could move the strings
    // and leave them dangling.
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    pid_t child = 0;
    if (const int error = posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data());
        error != 0) {
        throw std::runtime_error(std::string("cannot start the test program again: ") + std::strerror(error));
    }
    return child;
}

int wait_for_child(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
        }
    }
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_child_entry_if_asked() {
    const char* name = std::getenv(ENTRY_VARIABLE);
    if (name == nullptr) {
        return -1;
    }
    const auto found = entries().find(name);
    if (found == entries().end()) {
        std::fprintf(stderr, "no child entry \"%s\" in this test program\n", name);
        return 1;
    }
    const char* argument = std::getenv(ARGUMENT_VARIABLE);
    try {
        found->second(argument != nullptr ? argument : "");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "child entry \"%s\" failed: %s\n", name, failure.what());
        return 1;
    }
    return 0;
}

}  // namespace vornquist::testing
