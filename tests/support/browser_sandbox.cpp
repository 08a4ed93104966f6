/*
 * Lays out a scratch folder with a link to the driver and a shell script that wraps the browser,
 * and later reports what ran. The script leaves its notes in files beside itself, which
 * browser_starts and last_browser_arguments read back, so the answers outlast the browser. Live
 * processes are found through /proc by the path of the temporary root, and leftovers by listing
 * that root.
 */
#include "tests/support/browser_sandbox.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vornquist::testing {

namespace fs = std::filesystem;

namespace {

// Every line of a file; none when it does not exist.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

BrowserSandbox::BrowserSandbox(const fs::path& real_driver, const fs::path& real_browser)
    : programs_(scratch_.path() / "programs"), temporary_root_(scratch_.path() / "temporary") {
    fs::create_directories(programs_);
    fs::create_directories(temporary_root_);
    fs::create_symlink(real_driver, programs_ / "chromedriver");
    const fs::path browser = programs_ / "chromium";
    {
        // The inner scope closes the script before it can be started: Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream script(browser);
        // The arguments are noted as received, without the resolver rule added on the last line.
        // exec puts the browser in the shell's place, so a signal sent to the started process id
        // reaches the browser itself.
        script << "#!/bin/sh\n"
               << "echo start >> \"$(dirname \"$0\")/browser-starts\"\n"
               << "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/browser-arguments\"\n"
               << "exec '" << real_browser.string()
               << "' '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1' \"$@\"\n";
        if (!script) {
            throw std::runtime_error("cannot write " + browser.string());
        }
    }
    fs::permissions(browser, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string BrowserSandbox::search_path_with(const std::vector<std::string>& programs) const {
    fs::path folder = scratch_.path() / "some-programs";
    int number = 0;
    while (fs::exists(folder)) {
        folder = scratch_.path() / ("some-programs-" + std::to_string(++number));
    }
    fs::create_directories(folder);
    for (const std::string& program : programs) {
        // The driver is a link and stays one; copy_file would follow it and copy the whole
        // program.
        if (fs::is_symlink(programs_ / program)) {
            fs::copy_symlink(programs_ / program, folder / program);
        } else {
            fs::copy_file(programs_ / program, folder / program);
        }
    }
    return folder.string();
}

int BrowserSandbox::live_processes() const {
    return processes_naming(temporary_root_);
}

int BrowserSandbox::leftovers() const {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temporary_root_)) {
        ++count;
    }
    return count;
}

int BrowserSandbox::browser_starts() const {
    return static_cast<int>(lines_of(programs_ / "browser-starts").size());
}

std::vector<std::string> BrowserSandbox::last_browser_arguments() const {
    return lines_of(programs_ / "browser-arguments");
}

int processes_naming(const fs::path& folder) {
    const std::string name_of_folder = folder.string();
    int count = 0;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A zombie's environment and command line read empty, so only live processes count.
        for (const char* part : {"environ", "cmdline"}) {
            // A process that has ended since the listing, or may not be read, gives empty contents
            // and is not counted. The break keeps a process named in both files from counting
            // twice.
            std::ifstream in(process.path() / part, std::ios::binary);
            std::ostringstream contents;
            contents << in.rdbuf();
            if (contents.str().find(name_of_folder) != std::string::npos) {
                ++count;
                break;
            }
        }
    }
    return count;
}

}  // namespace vornquist::testing
