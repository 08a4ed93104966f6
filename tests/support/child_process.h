#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace vornquist::testing {

// A program started by a test: standard input empty, standard output and error written to two files
// in `output_folder`, and the test's own environment less VORNQUIST_API_KEY, plus `environment`. A child
// still running when the object goes is killed and reaped. With `error_device` (a terminal, say),
// standard error goes there instead, and `standard_error` has nothing to read.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& output_folder,
                 const std::vector<std::pair<std::string, std::string>>& environment = {},
                 const std::filesystem::path& error_device = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the child's end: its exit status, or 128 plus the number of the signal that ended it.
    int wait();

    // What the child has written so far.
    std::string standard_output() const;
    std::string standard_error() const;

private:
    std::filesystem::path output_;
    std::filesystem::path error_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Starts `program` with `arguments` and waits for it: exit status, standard output, standard error.
struct ChildResult {
    int status;
    std::string output;
    std::string error;
};
ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& output_folder,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace vornquist::testing
