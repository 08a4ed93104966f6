#pragma once

#include <string>

#include <sys/types.h>

namespace vornquist::testing {

// A function of a test program that a test runs in a process of its own, to kill it at a moment of its
// choosing. The process is the test program started again (spawned, not forked: the fork of a threaded
// program under AddressSanitizer can deadlock in the child's first allocation, when another thread held
// the allocator's lock at the fork), whose main runs the entry instead of the tests.
using ChildEntry = void (*)(const std::string& argument);

// Registers `entry` under `name`, from a namespace-scope initialiser; returns true.
bool register_child_entry(const char* name, ChildEntry entry);

// Starts this program again to run the entry `name` with `argument`, in this process's environment.
// Returns the child's process id. Throws std::runtime_error when it cannot be started.
pid_t spawn_child_entry(const char* name, const std::string& argument);

// Waits for the child: its exit status, or 128 plus the number of the signal that ended it.
int wait_for_child(pid_t child);

// In main: when this process was started to run an entry, runs it and returns the exit status (0, or 1
// when it threw); otherwise -1.
int run_child_entry_if_asked();

}  // namespace vornquist::testing
