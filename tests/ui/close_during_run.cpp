// Closes the main window while a run is under way and expects the process to end at once, cleanly,
// with the main loop's exit status, whatever the worker is doing:
//   close_during_run sleep     the worker is in a long pause
//   close_during_run transfer  the real run pipeline waits inside a transfer from a stalled server
// A hang (the process waiting for the worker) fails by the test's time limit; a crash by its status.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <curl/curl.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "core/pipeline.h"
#include "tests/support/loopback_server.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"

using namespace vornquist;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: close_during_run sleep|transfer FOLDER\n");
        return 2;
    }
    const std::string mode = argv[1];
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication application(argc, argv);

    static std::atomic<bool> worker_busy{false};
    testing::LoopbackServer server;
    server.http().Get("/stalled", [](const httplib::Request&, httplib::Response& response) {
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
    dialogs.texts = {QString::fromStdString(server.url("/stalled"))};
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
