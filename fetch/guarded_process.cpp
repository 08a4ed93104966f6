#include "fetch/guarded_process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vornquist {

namespace {

std::runtime_error system_failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// What the guard needs, prepared before the fork: after it only async-signal-safe calls are allowed.
struct GuardPlan {
    int read_end;
    int input;
    int output;
    pid_t parent;
    char* const* program_argv;
    char* const* program_envp;
    char* const* sweep_argv;  // null when no folder is to be removed
    char* const* sweep_envp;
};

// What the guard of an orphaned program runs last, with the folder as its one argument: the sweep of
// processes_naming, again and again until nothing is found (a dying browser may still start a helper),
// then the removal of the folder. A shell, since after the fork the guard may not allocate.
constexpr const char* SWEEP_SCRIPT = R"sh(folder=$1
for round in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    found=$({ grep -lzxF "TMPDIR=$folder" /proc/[0-9]*/environ; grep -lzF "$folder/" /proc/[0-9]*/cmdline; } \
        2>/dev/null | cut -d/ -f3)
    [ -z "$found" ] && break
    kill -KILL $found 2>/dev/null
    sleep 0.05
done
exec rm -rf -- "$folder")sh";

// What the owner writes to the guard's pipe just before it closes its end on purpose. A pipe that
// closes without it was closed by the owner's death. The guard cannot wait for that death to show in
// its parent: the kernel closes a dying process's files before it hands its children to a new parent.
constexpr char GOODBYE = 'e';

// The guard process (see GuardedProcess). It starts the program as its child, in a new process group,
// then waits until the pipe closes or the program ends, and kills the whole group. Orphaned, it also
// kills the processes that name the folder it was given and removes the folder, since nobody else will.
[[noreturn]] void run_guard(const GuardPlan& plan) {
    const pid_t program = ::fork();
    if (program == 0) {
        ::setpgid(0, 0);
        // The forking thread may block signals; the program and its children start with none blocked.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(plan.input, STDIN_FILENO);
        ::dup2(plan.output, STDOUT_FILENO);
        ::dup2(plan.output, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execve(plan.program_argv[0], plan.program_argv, plan.program_envp);
        ::_exit(127);
    }
    if (program < 0) {
        ::_exit(1);
    }
    // Both sides set the group, so that it exists before either goes on.
    ::setpgid(program, program);

    // Keep only the pipe: a descriptor inherited from the owner's process must not outlive it in here.
    if (plan.read_end > 3) {
        ::close_range(3, static_cast<unsigned>(plan.read_end) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(plan.read_end) + 1, ~0U, 0);

    // A signal aimed at the owner's whole process group (Ctrl+C, a closed terminal) must leave the
    // guard alive to clean up after it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) {
        ::sigaction(signal_number, &ignore, nullptr);
    }

    bool said_goodbye = false;
    bool owner_died = false;
    for (;;) {
        pollfd watch{plan.read_end, POLLIN, 0};
        if (::poll(&watch, 1, 100) > 0) {
            char byte = 0;
            const ssize_t count = ::read(plan.read_end, &byte, 1);
            said_goodbye = said_goodbye || (count == 1 && byte == GOODBYE);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
                owner_died = !said_goodbye;
                break;
            }
        }
        // The program stays unreaped (a zombie) so that its group number cannot be reused before the
        // kill.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == program) {
            break;
        }
    }
    ::kill(-program, SIGKILL);
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (plan.sweep_argv != nullptr && (owner_died || ::getppid() != plan.parent)) {
        ::execve(plan.sweep_argv[0], plan.sweep_argv, plan.sweep_envp);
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

std::string_view variable_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment with the entries of `changes` put in place of those of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& change : changes) {
            replaced = replaced || variable_of(*entry) == variable_of(change);
        }
        if (!replaced) {
            environment.emplace_back(*entry);
        }
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
    return environment;
}

FileDescriptor open_output(const std::filesystem::path& output) {
    if (output.empty()) {
        return FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
    return FileDescriptor(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// The whole contents of a small /proc file; empty when it cannot be read (a zombie, another user's).
std::string proc_file(const std::filesystem::path& file) {
    std::string contents;
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) {
        return contents;
    }
    std::array<char, 8192> buffer;
    ssize_t count = 0;
    while ((count = ::read(fd.get(), buffer.data(), buffer.size())) > 0) {
        contents.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return contents;
}

}  // namespace

// The same test as the guard's SWEEP_SCRIPT.
std::vector<pid_t> processes_naming(const std::filesystem::path& folder) {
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

int free_loopback_port(const std::string& user) {
    const FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.is_open()) {
        throw system_failure("Could not find a free port for " + user);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw system_failure("Could not find a free port for " + user);
    }
    return ntohs(address.sin_port);
}

GuardedProcess::GuardedProcess(const ChildCommand& command) {
    const std::string failure = "Could not start " + command.name;
    std::vector<std::string> arguments = command.arguments;
    std::vector<std::string> environment = environment_with(command.environment);
    std::vector<std::string> sweep_arguments = {"/bin/sh", "-c", SWEEP_SCRIPT, "sh",
                                                command.orphan_folder.string()};
    std::vector<std::string> sweep_environment = {"PATH=/usr/bin:/bin"};
    const std::vector<char*> program_argv = pointers_to(arguments);
    const std::vector<char*> program_envp = pointers_to(environment);
    const std::vector<char*> sweep_argv = pointers_to(sweep_arguments);
    const std::vector<char*> sweep_envp = pointers_to(sweep_environment);

    // A socket pair rather than a pipe, so that the goodbye to a guard that has already gone raises no
    // SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw system_failure(failure);
    }
    FileDescriptor read_end(ends[0]);
    FileDescriptor write_end(ends[1]);
    const FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const FileDescriptor output = open_output(command.output);
    if (!input.is_open() || !output.is_open()) {
        throw system_failure(failure);
    }
    const GuardPlan plan{read_end.get(),
                         input.get(),
                         output.get(),
                         ::getpid(),
                         program_argv.data(),
                         program_envp.data(),
                         command.orphan_folder.empty() ? nullptr : sweep_argv.data(),
                         sweep_envp.data()};
    const pid_t guard = ::fork();
    if (guard == 0) {
        write_end.reset();
        run_guard(plan);
    }
    if (guard < 0) {
        throw system_failure(failure);
    }
    guard_ = guard;
    guard_pipe_ = std::move(write_end);
}

GuardedProcess::GuardedProcess(GuardedProcess&& other) noexcept
    : guard_(std::exchange(other.guard_, -1)), guard_pipe_(std::move(other.guard_pipe_)) {}

GuardedProcess& GuardedProcess::operator=(GuardedProcess&& other) noexcept {
    if (this != &other) {
        end();
        guard_ = std::exchange(other.guard_, -1);
        guard_pipe_ = std::move(other.guard_pipe_);
    }
    return *this;
}

bool GuardedProcess::has_ended() noexcept {
    if (guard_ >= 0 && ::waitpid(guard_, nullptr, WNOHANG) == guard_) {
        guard_ = -1;
    }
    return guard_ < 0;
}

void GuardedProcess::end() noexcept {
    if (guard_pipe_.is_open()) {
        // Should the byte not get through, the guard takes the closing for the owner's death and also
        // removes the program's folder, which is all the harm there is.
        const ssize_t written = ::send(guard_pipe_.get(), &GOODBYE, 1, MSG_NOSIGNAL);
        (void)written;
    }
    guard_pipe_.reset();
    if (guard_ >= 0) {
        while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
        }
        guard_ = -1;
    }
}

}  // namespace vornquist
