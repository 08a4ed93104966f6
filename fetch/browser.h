#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "fetch/guarded_process.h"

namespace vornquist {

// Where the browser tiers look for their two programs and where each browser gets its temporary
// folder. The defaults are the process's PATH and the system's temporary folder.
struct BrowserPlaces {
    std::string search_path;  // folders separated by ":", as in PATH
    std::filesystem::path temporary_root;
};

BrowserPlaces default_browser_places();

// The time limits of one browser tier call, so that no page can hold a run; tests shorten them.
struct BrowserLimits {
    std::chrono::milliseconds driver_start{std::chrono::seconds(20)};  // until the driver is ready
    std::chrono::milliseconds script{std::chrono::seconds(30)};        // one script: a scroll, a click
    // The browser's quit; its processes are killed when it does not answer in time.
    std::chrono::milliseconds quit{std::chrono::seconds(5)};
    // The whole call, from the driver's start to the page read.
    std::chrono::milliseconds tier{std::chrono::seconds(120)};
};

// The first executable regular file of this name in the folders of `search_path`, or none.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path);

// One chromedriver on a free loopback port, for the length of one browser tier call. The driver runs as a
// GuardedProcess, with a private temporary folder (its TMPDIR) that receives the browser's profile and
// scratch folders, and as its home and XDG folders, so that the browser writes nothing (crash reports,
// caches, downloads) under the user's home. `stop` ends the driver, the browser and every helper process they
// started, and removes that folder; the destructor does the same for the paths that did not stop. Should this
// process die first, the driver's guard kills them and removes the folder. So no browser outlives the
// program.
class DriverProcess {
public:
    // Starts `driver` and waits until it is ready for a session, at most `start_limit`. Throws with the
    // cause.
    DriverProcess(const std::filesystem::path& driver, const std::filesystem::path& temporary_root,
                  std::chrono::milliseconds start_limit);
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // "http://127.0.0.1:{port}"
    const std::string& address() const { return address_; }

    // Ends every process of this driver and removes its temporary folder. Throws when the folder cannot
    // be removed; calling it again does nothing.
    void stop();

private:
    void end_processes() noexcept;

    std::filesystem::path folder_;
    std::string address_;
    GuardedProcess process_;
};

}  // namespace vornquist
