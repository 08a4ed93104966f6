#include "retrieval/browser.h"

#include <array>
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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "retrieval/webdriver.h"

extern char** environ;

namespace vornquist {

namespace {

using namespace std::chrono_literals;

// How long a starting driver may take to answer; it usually needs a few tens of milliseconds.
constexpr auto DRIVER_START_LIMIT = 20s;
// How long the processes of an ended driver may take to die before the call gives up waiting.
constexpr auto PROCESS_END_LIMIT = 3s;

std::runtime_error system_failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A free port on the loopback interface, as the kernel picks one.
int free_loopback_port() {
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
        throw system_failure("Could not find a free port for the browser driver");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::runtime_error failure =
            system_failure("Could not find a free port for the browser driver");
        ::close(socket_fd);
        throw failure;
    }
    ::close(socket_fd);
    return ntohs(address.sin_port);
}

// What the guard needs, prepared before the fork: after it only async-signal-safe calls are allowed.
struct GuardPlan {
    int read_end;
    int null_device;
    pid_t parent;
    char* const* driver_argv;
    char* const* driver_envp;
    char* const* remove_argv;
};

// The guard process (see DriverProcess). It starts the driver as its child, in a new process group, then
// waits until the pipe closes or the driver ends, and kills the whole group. Orphaned, it also removes
// the temporary folder, since nobody else will.
[[noreturn]] void run_guard(const GuardPlan& plan) {
    const pid_t driver = ::fork();
    if (driver == 0) {
        ::setpgid(0, 0);
        // The forking thread may block signals; the driver and browser start with none blocked.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(plan.null_device, STDIN_FILENO);
        ::dup2(plan.null_device, STDOUT_FILENO);
        ::dup2(plan.null_device, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execve(plan.driver_argv[0], plan.driver_argv, plan.driver_envp);
        ::_exit(127);
    }
    if (driver < 0) {
        ::_exit(1);
    }
    // Both sides set the group, so that it exists before either goes on.
    ::setpgid(driver, driver);

    // Keep only the pipe: a descriptor inherited from the program must not outlive it in here.
    if (plan.read_end > 3) {
        ::close_range(3, static_cast<unsigned>(plan.read_end) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(plan.read_end) + 1, ~0U, 0);

    // A signal aimed at the program's whole process group (Ctrl+C, a closed terminal) must leave the
    // guard alive to clean up after it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) {
        ::sigaction(signal_number, &ignore, nullptr);
    }

    for (;;) {
        pollfd watch{plan.read_end, POLLIN, 0};
        if (::poll(&watch, 1, 100) > 0) {
            char byte = 0;
            const ssize_t count = ::read(plan.read_end, &byte, 1);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
        // The driver stays unreaped (a zombie) so that its group number cannot be reused before the kill.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(driver), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == driver) {
            break;
        }
    }
    ::kill(-driver, SIGKILL);
    while (::waitpid(driver, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (::getppid() != plan.parent) {
        char* const no_environment[] = {nullptr};
        ::execve(plan.remove_argv[0], plan.remove_argv, no_environment);
    }
    ::_exit(0);
}

// Pointers into `texts` for execve, ending with a null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The whole contents of a small /proc file; empty when it cannot be read (a zombie, another user's).
std::string proc_file(const std::filesystem::path& file) {
    std::string contents;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return contents;
    }
    std::array<char, 8192> buffer;
    ssize_t count = 0;
    while ((count = ::read(fd, buffer.data(), buffer.size())) > 0) {
        contents.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return contents;
}

// The live processes that belong to the browser of this folder. The driver, the browser and its crash
// handlers carry the folder as their TMPDIR; the browser's zygotes and the pages' processes rewrite
// their environment for their process titles but name the profile inside the folder on their command
// line. The crash handlers run in sessions of their own, out of reach of a process-group kill.
std::vector<pid_t> processes_of(const std::filesystem::path& folder) {
    const std::string entry = "TMPDIR=" + folder.string();
    const std::string inside = folder.string() + "/";
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string environment = '\0' + proc_file(item.path() / "environ");
        if (environment.find('\0' + entry + '\0') != std::string::npos ||
            proc_file(item.path() / "cmdline").find(inside) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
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

DriverProcess::DriverProcess(const std::filesystem::path& driver,
                             const std::filesystem::path& temporary_root) {
    std::string folder_template = (temporary_root / "vornquist-browser-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) {
        throw system_failure("Could not create a temporary folder for the browser in " +
                             temporary_root.string());
    }
    folder_ = folder_template;
    try {
        const int port = free_loopback_port();
        address_ = "http://127.0.0.1:" + std::to_string(port);

        std::vector<std::string> driver_arguments = {driver.string(), "--port=" + std::to_string(port)};
        // The driver and everything it starts inherit this TMPDIR, so their scratch folders land in ours.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("TMPDIR=")) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back("TMPDIR=" + folder_.string());
        std::vector<std::string> remove_arguments = {"/bin/rm", "-rf", "--", folder_.string()};
        const std::vector<char*> driver_argv = pointers_to(driver_arguments);
        const std::vector<char*> driver_envp = pointers_to(environment);
        const std::vector<char*> remove_argv = pointers_to(remove_arguments);

        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw system_failure("Could not start the browser driver");
        }
        const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_device < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            throw system_failure("Could not start the browser driver");
        }
        const GuardPlan plan{
            ends[0], null_device, ::getpid(), driver_argv.data(), driver_envp.data(), remove_argv.data()};
        const pid_t guard = ::fork();
        if (guard == 0) {
            ::close(ends[1]);
            run_guard(plan);
        }
        ::close(ends[0]);
        ::close(null_device);
        if (guard < 0) {
            ::close(ends[1]);
            throw system_failure("Could not start the browser driver");
        }
        guard_ = guard;
        guard_pipe_ = ends[1];

        WebDriver client(address_);
        const auto deadline = std::chrono::steady_clock::now() + DRIVER_START_LIMIT;
        while (!client.ready()) {
            if (::waitpid(guard_, nullptr, WNOHANG) == guard_) {
                guard_ = -1;
                throw std::runtime_error("ChromeDriver ended before it was ready: " + driver.string());
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("ChromeDriver did not become ready within 20 seconds");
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
    if (guard_pipe_ >= 0) {
        ::close(guard_pipe_);
        guard_pipe_ = -1;
    }
    if (guard_ >= 0) {
        while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
        }
        guard_ = -1;
    }
    if (folder_.empty()) {
        return;
    }
    // The group is dead or dying; kill what escaped it and wait until the family is gone.
    try {
        const auto deadline = std::chrono::steady_clock::now() + PROCESS_END_LIMIT;
        for (;;) {
            const std::vector<pid_t> left = processes_of(folder_);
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
