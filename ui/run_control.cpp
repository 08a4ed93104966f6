#include "ui/app.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTextCursor>
#include <QTimer>

#include "core/constants.h"
#include "core/unicode.h"
#include "ui/dialogs.h"
#include "ui/text_conversion.h"

namespace vornquist {

namespace {

constexpr int POLL_INTERVAL_MS = 100;

std::string trimmed(const QString& text) {
    return std::string(unicode::trim(std_text(text)));
}

}  // namespace

std::optional<QString> App::validation_failure() const {
    bool any_format = false;
    for (const auto& [name, ticked] : format_vars()) {
        any_format = any_format || ticked;
    }
    const bool crawl = widgets_.crawl->isChecked();
    const bool complete = !trimmed(project()).empty() && any_format && (crawl || !urls_.empty()) &&
                          (!crawl || !trimmed(home()).empty());
    if (!complete) {
        return QStringLiteral("Provide a project name, output format, and source URL(s).");
    }
    const std::string chosen = std_text(provider());
    if (chosen != "None" && trimmed(model()).empty()) {
        return QStringLiteral("Select a provider and enter its model or deployment name.");
    }
    if (chosen != "None" && !is_keyless_provider(chosen) && trimmed(key()).empty()) {
        return QStringLiteral("Enter the API key for the selected provider.");
    }
    return std::nullopt;
}

RunRequest App::run_request() const {
    RunRequest request;
    request.project_name = trimmed(project());
    // The save location as typed; an absolute project name stands for itself, separators nest.
    request.folder = std::filesystem::path(std_text(location())) / request.project_name;
    request.mode = std_text(mode());
    request.urls = urls_;
    request.home = trimmed(home());
    request.images = images();
    for (const auto& [name, ticked] : format_vars()) {
        if (ticked) {
            request.formats.push_back(std_text(name));
        }
    }
    request.provider = std_text(provider());
    request.api_key = std_text(key());
    request.model = trimmed(model());
    request.endpoint = trimmed(endpoint());
    return request;
}

void App::start() {
    if (running_) {
        return;
    }
    if (const std::optional<QString> failure = validation_failure()) {
        dialogs_.show_error(window_.get(), qt_text(APP_NAME), *failure);
        return;
    }
    RunRequest request = run_request();

    running_ = true;
    channels_.stop_event->clear();
    widgets_.start_btn->setEnabled(false);
    widgets_.stop_btn->setEnabled(true);
    log("Starting pipeline…");

    // The worker gets its own copies of the request and of the channel pointers; nobody waits for it,
    // and it reports back only through the events queue. It counts itself out once the run function
    // has returned and everything the run made is gone.
    std::shared_ptr<std::atomic<int>> live = live_workers_;
    ++*live;
    const auto run_worker = [worker = worker_, live](RunRequest owned_request, RunChannels channels) {
        worker(std::move(owned_request), std::move(channels));
        --*live;
    };
    try {
        std::thread(run_worker, std::move(request), channels_).detach();
    } catch (const std::system_error& failure) {
        // No thread could be made: end the run the way a worker would, so the pump restores the form.
        --*live;
        channels_.events->put(ProgressEvent{EventKind::error, std::string(failure.what())});
    }
}

void App::stop() {
    if (!running_) {
        return;
    }
    channels_.stop_event->set();
    log("\n🛑 Stopping process... finalizing current task safely.");
    widgets_.stop_btn->setEnabled(false);
}

void App::poll() {
    // Nothing else may drain while this drain waits in a dialog or a message box: the next tick is
    // scheduled only when this one is over.
    poll_timer_->stop();
    // Consecutive log lines go to the console in one piece: far cheaper than line by line, and the
    // console looks the same.
    QStringList pending_lines;
    const auto write_pending = [&] {
        if (!pending_lines.isEmpty()) {
            append_to_console(pending_lines.join(QLatin1Char('\n')));
            pending_lines.clear();
        }
    };
    while (std::optional<ProgressEvent> event = channels_.events->try_take()) {
        switch (event->kind) {
            case EventKind::log:
                pending_lines.push_back(qt_text(event->text()));
                break;
            case EventKind::categories:
                write_pending();
                select_categories(event->categories());
                break;
            case EventKind::done:
            case EventKind::error:
                write_pending();
                finish_run(*event);
                break;
        }
    }
    write_pending();
    poll_timer_->start(POLL_INTERVAL_MS);
}

void App::finish_run(const ProgressEvent& event) {
    running_ = false;
    widgets_.start_btn->setEnabled(true);
    widgets_.stop_btn->setEnabled(false);
    const QString message = qt_text(event.text());
    const QString title = qt_text(APP_NAME);
    if (event.kind == EventKind::done) {
        append_to_console(QStringLiteral("Completed: ") + message);
        dialogs_.show_information(window_.get(), title, message);
    } else {
        append_to_console(QStringLiteral("Error: ") + message);
        dialogs_.show_error(window_.get(), title, message);
    }
}

void App::log(const std::string& text) {
    append_to_console(qt_text(text));
}

void App::append_to_console(const QString& lines) {
    // Every line ends with a line feed; the document keeps that feed as the start of the next block,
    // so the first line written goes into the document's initial empty block.
    QTextCursor cursor(widgets_.console->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(console_has_lines_ ? QLatin1Char('\n') + lines : lines);
    console_has_lines_ = true;
    QScrollBar* bar = widgets_.console->verticalScrollBar();
    bar->setValue(bar->maximum());
}

int finish_after_main_loop(const App& app, int exit_code) {
    if (app.running() || app.worker_alive()) {
        std::fflush(nullptr);
        std::_Exit(exit_code);
    }
    return exit_code;
}

}  // namespace vornquist
