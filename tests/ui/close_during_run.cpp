// Closes the main window while a run is under way and expects the process to end at once, cleanly,
// with the main loop's exit status, whatever the worker is doing:
//   close_during_run sleep     the worker is in a long pause
//   close_during_run transfer  the real run pipeline waits inside a transfer from a stalled server
//   close_during_run browser   the real run pipeline waits inside a browser tier for a stalled page; a
//                              parent process then checks that the driver, the browser and their
//                              temporary folder went with the program
// A hang (the process waiting for the worker) fails by the test's time limit; a crash by its status.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "net/network_library.h"
#include "pipeline/pipeline.h"
#include "fetch/browser.h"
#include "tests/support/browser_sandbox.h"
#include "tests/support/loopback_server.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"

using namespace vornquist;

namespace {

// Waits for the program in `child` to end, then gives the processes it started a moment to follow it
// (they are killed, not waited for) and checks that none is left, nor any temporary folder.
int check_browser_went_with(pid_t child, const testing::BrowserSandbox& sandbox) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "close_during_run: the program did not end cleanly (status %d)\n", status);
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sandbox.live_processes() > 0 || sandbox.leftovers() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(
                stderr,
                "close_during_run: %d browser processes and %d temporary entries outlived the program\n",
                sandbox.live_processes(), sandbox.leftovers());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (sandbox.browser_starts() != 1) {
        std::fprintf(stderr, "close_during_run: the browser started %d times\n", sandbox.browser_starts());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: close_during_run sleep|transfer|browser FOLDER\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::unique_ptr<testing::BrowserSandbox> sandbox;
    if (mode == "browser") {
        // The program runs in a child, so that this process can look for what outlived it. No thread has
        // started yet, so the fork and the changes to the environment are safe.
        const BrowserPlaces system = default_browser_places();
        const auto driver = find_program("chromedriver", system.search_path);
        const auto browser = find_program("chromium", system.search_path);
        if (!driver || !browser) {
            std::fprintf(stderr, "close_during_run: chromedriver and chromium must be on PATH\n");
            return 1;
        }
        sandbox = std::make_unique<testing::BrowserSandbox>(*driver, *browser);
        const pid_t child = fork();
        if (child < 0) {
            return 1;
        }
        if (child > 0) {
            return check_browser_went_with(child, *sandbox);
        }
        setenv("PATH", (sandbox->search_path() + ":" + system.search_path).c_str(), 1);
        setenv("TMPDIR", sandbox->temporary_root().c_str(), 1);
        // Qt would otherwise make its runtime folder in TMPDIR, among the browser's.
        const std::filesystem::path runtime = sandbox->temporary_root().parent_path() / "runtime";
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    const NetworkLibrary network;
    QApplication application(argc, argv);

    static std::atomic<bool> worker_busy{false};
    testing::LoopbackServer server;
    server.http().Get("/stalled", [](const httplib::Request&, httplib::Response& response) {
        worker_busy = true;
        std::this_thread::sleep_for(std::chrono::seconds(120));
        response.set_content("late", "text/plain");
    });
    // The HTTP tiers get a page too short to keep; the browser gets one that does not finish loading.
    server.http().Get("/browser", [](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("User-Agent").find("HeadlessChrome") == std::string::npos) {
            response.set_content("<p>Too short</p>", "text/html");
            return;
        }
        worker_busy = true;
        std::this_thread::sleep_for(std::chrono::seconds(120));
        response.set_content("late", "text/plain");
    });
    server.start();

    Worker worker = work;
    if (mode == "sleep") {
        worker = [](RunRequest, RunChannels channels) {
            worker_busy = true;
            std::this_thread::sleep_for(std::chrono::seconds(120));
            channels.events->put(ProgressEvent{EventKind::done, std::string("too late")});
        };
    }

    testing::ScriptedDialogs dialogs;
    dialogs.integers = {1};
    dialogs.texts = {QString::fromStdString(server.url(mode == "browser" ? "/browser" : "/stalled"))};
    App app(dialogs, worker);
    app.widgets().location->setText(QString::fromLocal8Bit(argv[2]));
    app.add_urls();
    app.start();

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (worker_busy) {
            app.widgets().window->close();
        } else if (!app.running()) {
            application.exit(3);  // the run ended on its own: nothing to test
        }
    });
    watch.start(10);

    const int status = application.exec();
    if (!app.running()) {
        std::fprintf(stderr, "close_during_run: the run was over before the window closed: %s\n",
                     qPrintable(app.widgets().console->toPlainText()));
        return 1;
    }
    std::fprintf(stderr, "close_during_run: window closed during the run, ending now\n");
    const int exit_code = finish_after_main_loop(app, status);
    std::fprintf(stderr, "close_during_run: finish_after_main_loop returned during a run\n");
    return exit_code == 0 ? 1 : exit_code;
}
