#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace vornquist::testing {

// A home for the browsers of one test. It holds a folder of programs to search instead of PATH, with the
// real chromedriver and a "chromium" that starts the real one, and a temporary root for the browsers'
// private folders, by which the processes they start can be found and counted.
//
// The "chromium" of the sandbox notes each start and its arguments, and starts the real browser with
// every host name except 127.0.0.1 made unresolvable, so that no test browser asks a name server outside
// the machine: an address under ".invalid" fails as an unknown host, at once.
class BrowserSandbox {
public:
    BrowserSandbox(const std::filesystem::path& real_driver, const std::filesystem::path& real_browser);

    // The search path holding both programs.
    std::string search_path() const { return programs_.string(); }
    // A search path with only the named programs of the two ("chromedriver", "chromium").
    std::string search_path_with(const std::vector<std::string>& programs) const;
    const std::filesystem::path& temporary_root() const { return temporary_root_; }

    // Live processes, of any kind, that a browser tier of this sandbox started.
    int live_processes() const;
    // Files and folders left in the temporary root.
    int leftovers() const;
    // How often the browser was started, and the arguments of its last start.
    int browser_starts() const;
    std::vector<std::string> last_browser_arguments() const;

private:
    ScratchFolder scratch_;
    std::filesystem::path programs_;
    std::filesystem::path temporary_root_;
};

// Live processes (not zombies) whose environment or command line names `folder`: a browser whose
// temporary folder lies in there names it in one or the other, in each of its processes.
int processes_naming(const std::filesystem::path& folder);

}  // namespace vornquist::testing
