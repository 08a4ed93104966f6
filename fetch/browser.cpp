#include "fetch/browser.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fetch/webdriver.h"

namespace vornquist {

namespace {

using namespace std::chrono_literals;

// How long the processes of an ended driver may take to die before the call gives up waiting.
constexpr auto PROCESS_END_LIMIT = 3s;

std::runtime_error system_failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

BrowserPlaces default_browser_places() {
    BrowserPlaces places;
    const char* path = std::getenv("PATH");
    places.search_path = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::error_code error;
    places.temporary_root = std::filesystem::temp_directory_path(error);
    if (error) {
        places.temporary_root = "/tmp";
    }
    return places;
}

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path) {
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string::npos) {
            end = search_path.size();
        }
        const std::string_view folder(search_path.data() + start, end - start);
        // An empty entry would mean the working folder; a program is never taken from there.
        if (!folder.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            struct stat status {};
            if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

DriverProcess::DriverProcess(const std::filesystem::path& driver, const std::filesystem::path& temporary_root,
                             std::chrono::milliseconds start_limit) {
    std::string folder_template = (temporary_root / "vornquist-browser-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) {
        throw system_failure("Could not create a temporary folder for the browser in " +
                             temporary_root.string());
    }
    folder_ = folder_template;
    try {
        const int port = free_loopback_port("the browser driver");
        address_ = "http://127.0.0.1:" + std::to_string(port);
        // The driver and everything it starts inherit these, so their scratch folders land in ours, and
        // what the browser keeps in a home (crash reports, caches, the downloads folder) too.
        const std::filesystem::path home = folder_ / "home";
        std::filesystem::create_directory(home);
        process_ = GuardedProcess({.name = "the browser driver",
                                   .arguments = {driver.string(), "--port=" + std::to_string(port)},
                                   .environment = {"TMPDIR=" + folder_.string(), "HOME=" + home.string(),
                                                   "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                                   "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                                   "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                                   "XDG_STATE_HOME=" + (home / ".local/state").string()},
                                   .output = {},
                                   .orphan_folder = folder_});

        WebDriver client(address_);
        const auto deadline = std::chrono::steady_clock::now() + start_limit;
        for (;;) {
            // A driver that takes the probe and never answers gets no more than the time left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                throw std::runtime_error("ChromeDriver did not become ready within " +
                                         duration_text(start_limit));
            }
            if (client.ready(left)) {
                break;
            }
            if (process_.has_ended()) {
                throw std::runtime_error("ChromeDriver ended before it was ready: " + driver.string());
            }
            std::this_thread::sleep_for(10ms);
        }
    } catch (...) {
        end_processes();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

DriverProcess::~DriverProcess() {
    try {
        stop();
    } catch (const std::exception&) {
        // Only the folder can fail to go, and a destructor has nobody to tell.
    }
}

void DriverProcess::end_processes() noexcept {
    process_.end();
    if (folder_.empty()) {
        return;
    }
    // The group is dead or dying; kill what escaped it and wait until the family is gone.
    try {
        const auto deadline = std::chrono::steady_clock::now() + PROCESS_END_LIMIT;
        for (;;) {
            const std::vector<pid_t> left = processes_naming(folder_);
            if (left.empty() || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            for (const pid_t process : left) {
                ::kill(process, SIGKILL);
            }
            std::this_thread::sleep_for(5ms);
        }
    } catch (const std::exception&) {
        // Without /proc there is nothing more to find; the group kill has done what it could.
    }
}

void DriverProcess::stop() {
    end_processes();
    if (folder_.empty()) {
        return;
    }
    const std::filesystem::path folder = std::move(folder_);
    folder_.clear();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) {
        throw std::runtime_error("Could not remove the browser's temporary folder " + folder.string() + ": " +
                                 error.message());
    }
}

}  // namespace vornquist
