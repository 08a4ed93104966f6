#include "app/cli.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/progress_line.h"
#include "app/terminal_text.h"
#include "core/providers.h"
#include "core/run_state.h"
#include "pipeline/saved_state.h"
#include "core/stop_signal.h"
#include "net/network_library.h"
#include "pipeline/mapping.h"
#include "pipeline/pipeline.h"
#include "fetch/fetcher.h"

namespace vornquist {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_STOPPED = 130;  // the shell's code for a program ended by SIGINT

constexpr auto TICK = std::chrono::milliseconds(100);

// Ctrl-C and SIGTERM. The first one sets the run's stop signal, as the Stop button does; the run
// ends at its next stop test and still writes its package. A second one ends the process at once:
// every file the run has written so far was replaced whole, so nothing is left half written.
std::atomic<int> stop_requests{0};
std::atomic<StopSignal*> stop_target{nullptr};
std::atomic<bool> progress_on_terminal{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<StopSignal*>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler may use only lock-free atomics");

extern "C" void on_stop_request(int) {
    if (stop_requests.fetch_add(1) > 0) {
        if (progress_on_terminal.load()) {
            // Leave the terminal clean for the shell's prompt.
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, "\r\033[K", 4);
        }
        _exit(EXIT_STOPPED);
    }
    if (StopSignal* stop = stop_target.load()) {
        stop->set();
    }
}

// Takes over both signals for the program's whole life, before anything else happens: a signal that
// came before the handler existed would end the program with no word. Until a run points them at its
// stop signal, they are only counted.
void catch_stop_requests() {
    struct sigaction action {};
    action.sa_handler = on_stop_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() {
    return stop_requests.load() > 0;
}

// Points the two signals at `stop` for as long as the object lives; a signal that comes later finds
// no stop signal to set. A request that came before stops the run at its first stop test.
class StopOnSignals {
public:
    explicit StopOnSignals(StopSignal& stop) {
        stop_target.store(&stop);
        if (stop_requested()) {
            stop.set();
        }
    }
    ~StopOnSignals() { stop_target.store(nullptr); }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};

// Writes whole lines to one stream and flushes each, so a reader of a pipe sees every line as the
// window's console would show it, when it happens. Every line passes here, so that control characters
// and broken UTF-8 that a site or a provider wrote reach the terminal only as escapes.
void write_line(std::FILE* stream, const std::string& text) {
    const std::string shown = terminal_text(text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The lines of a run and its progress line, which steps aside for each line and comes back at the
// next redraw.
class RunOutput {
public:
    explicit RunOutput(std::FILE* log_stream) : log_stream_(log_stream), progress_(STDERR_FILENO) {
        progress_on_terminal.store(progress_.shown());
    }
    ~RunOutput() { progress_.clear(); }
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    // Takes the progress line off the terminal until the next redraw.
    void step_aside() { progress_.clear(); }
    void line(const std::string& text) {
        progress_.clear();
        write_line(log_stream_, text);
    }
    void warning(const std::string& text) {
        progress_.clear();
        write_line(stderr, text);
    }
    void progress(const Progress& progress) {
        progress_.update(progress, ProgressLine::Clock::now());
        last_drawn_ = ProgressLine::Clock::now();
    }
    // Redraws the progress line when it has not been drawn for a tick.
    void tick() {
        const auto now = ProgressLine::Clock::now();
        if (now - last_drawn_ >= TICK) {
            progress_.tick(now);
            last_drawn_ = now;
        }
    }

private:
    std::FILE* log_stream_;
    ProgressLine progress_;
    ProgressLine::Clock::time_point last_drawn_;
};

// A whole-site run with --map-only: the mapping stage alone, its log on standard error and the map
// on standard output. Nothing is written to disk.
int map_only(const CommandLine& command_line) {
    StopSignal stop;
    const StopOnSignals stop_on_signals(stop);
    RunOutput output(stderr);
    const LogSink log = [&output](const std::string& text) { output.line(text); };
    const ProgressSink progress = [&output](const Progress& step) { output.progress(step); };
    try {
        const RunRequest request = run_request(command_line.form);
        Fetcher fetcher(log);
        RobotsFiles robots(fetcher, log, request.options.robots);
        const CategoryMap map = map_site(request.home, fetcher, log, stop, progress,
                                         {.sitemap = request.options.sitemap, .robots = &robots});
        output.step_aside();
        // Escaped as JSON, so that the map read back by --pick-file holds the same addresses.
        write_line(stdout, terminal_text(category_map_json(map), Escapes::json));
        return EXIT_DONE;
    } catch (const MappingCancelled& cancelled) {
        output.line(std::string("Error: ") + cancelled.what());
        return EXIT_STOPPED;
    } catch (const std::exception& failure) {
        output.line(std::string("Error: ") + failure.what());
        return EXIT_FAILED;
    }
}

// --resume: the form takes the unfinished run's source and options (the run takes them from its plan
// too), so that the key is checked for the provider the run will use. A source given on the command
// line must be the run's own. Returns what stands in the way, if anything.
std::optional<std::string> take_unfinished_plan(CommandLine& command_line) {
    Form& form = command_line.form;
    const RunRequest request = run_request(form);
    const UnfinishedRun unfinished = SavedState::unfinished_run(request.folder);
    if (!unfinished.state) {
        return unfinished.problem;
    }
    const RunPlan& plan = unfinished.state->plan;
    const bool source_given = form.mode == MODE_CRAWL || !form.urls.empty();
    if (source_given && !same_source(plan, request, !unfinished.state->update)) {
        return "the unfinished run in " + folder_text(request.folder) + " reads another source";
    }
    form.mode = plan.mode;
    form.home = plan.home;
    form.urls = plan.urls;
    form.options = plan.options;
    return std::nullopt;
}

// One run of the pipeline on a worker thread, with this thread as its event pump: log lines are
// written out, the site map is answered with the pick of the command line, and the final event ends
// the program.
int run_pipeline(const CommandLine& command_line) {
    const RunChannels channels;
    const StopOnSignals stop_on_signals(*channels.stop_signal);
    RunOutput output(stdout);
    output.line(std::string(STARTING_LINE));
    std::thread worker;
    try {
        RunRequest request = run_request(command_line.form);
        request.start = command_line.start;
        worker = std::thread(work, std::move(request), channels);
    } catch (const std::system_error& failure) {
        output.line(std::string("Error: ") + failure.what());
        return EXIT_FAILED;
    }

    bool stop_logged = false;
    for (;;) {
        if (stop_requested() && !stop_logged) {
            output.line(std::string(STOPPING_LINE));
            stop_logged = true;
        }
        const std::optional<ProgressEvent> event = channels.events->take_for(TICK);
        output.tick();
        if (!event) {
            continue;
        }
        switch (event->kind) {
            case EventKind::log:
                output.line(event->text());
                break;
            case EventKind::progress:
                output.progress(event->progress());
                break;
            case EventKind::categories: {
                std::vector<std::string> missing;
                SelectionList selection = pick_pages(event->categories(), command_line.pick, missing);
                for (const std::string& address : missing) {
                    output.warning("vornquist-cli: not in the site map, skipped: " + address);
                }
                channels.answers->put(std::move(selection));
                break;
            }
            case EventKind::done:
            case EventKind::error: {
                const bool done = event->kind == EventKind::done;
                output.line(outcome_line(*event));
                worker.join();
                if (stop_requested()) {
                    return EXIT_STOPPED;
                }
                return done ? EXIT_DONE : EXIT_FAILED;
            }
        }
    }
}

// With --keyring, and when neither the key file nor the environment gave a key, the key that the keyring
// holds for the provider of the run (after --resume has taken the interrupted run's). A provider that
// takes no key needs no keyring. The failure, if the keyring could not be read.
std::optional<std::string> take_remembered_key(CommandLine& command_line, const KeyringReader& keyring) {
    Form& form = command_line.form;
    const std::string& provider = form.options.provider;
    if (!command_line.keyring || command_line.map_only || !form.key.empty() || provider == NO_PROVIDER ||
        is_keyless_provider(provider)) {
        return std::nullopt;
    }
    if (!keyring) {
        return "this vornquist-cli was built without the window, whose keyring it reads";
    }
    const RememberedKey remembered = keyring(provider);
    if (!remembered.failure.empty()) {
        return "the keyring could not be read: " + remembered.failure;
    }
    form.key = remembered.key.value_or("");
    return std::nullopt;
}

}  // namespace

int run_cli(int argc, char** argv, const KeyringReader& keyring) {
    catch_stop_requests();
    CommandLine command_line;
    try {
        command_line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        command_line.form.key = api_key(command_line);
    } catch (const UsageError& failure) {
        write_line(stderr, std::string("vornquist-cli: ") + failure.what() +
                               "\nTry 'vornquist-cli --help' for more information.");
        return EXIT_USAGE;
    }
    // Programs that the run starts (the browser and its driver) have no use for the key.
    unsetenv("VORNQUIST_API_KEY");
    if (command_line.help) {
        std::fputs(usage_text().c_str(), stdout);
        return EXIT_DONE;
    }
    if (command_line.version) {
        std::puts("vornquist-cli " VORNQUIST_VERSION);
        return EXIT_DONE;
    }
    if (command_line.start == StartKind::resume) {
        if (const std::optional<std::string> failure = take_unfinished_plan(command_line)) {
            write_line(stderr, "vornquist-cli: --resume: " + *failure);
            return EXIT_FAILED;
        }
    }
    if (const std::optional<std::string> failure = take_remembered_key(command_line, keyring)) {
        write_line(stderr, "vornquist-cli: --keyring: " + *failure);
        return EXIT_FAILED;
    }
    if (!command_line.map_only) {
        // The window's checks, with the window's messages.
        if (const std::optional<std::string> failure = validation_failure(command_line.form)) {
            write_line(stderr, *failure);
            return EXIT_FAILED;
        }
    }

    const NetworkLibrary network;
    return command_line.map_only ? map_only(command_line) : run_pipeline(command_line);
}

}  // namespace vornquist
