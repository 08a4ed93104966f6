#include "ui/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <mutex>
#include <optional>
#include <thread>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTextCursor>
#include <QTimer>

#include "core/constants.h"
#include "core/form.h"
#include "core/run_state.h"
#include "pipeline/saved_state.h"
#include "ui/dialogs.h"
#include "ui/text_conversion.h"

namespace vornquist {

namespace {

constexpr int POLL_INTERVAL_MS = 100;
// How often Start looks whether the project folder has answered.
constexpr int LOOKUP_POLL_MS = 5;

}  // namespace

// What the look into the project folder found, shared with its thread, which may outlive the window
// when the folder sits on a disk that does not answer.
struct EarlierRunLookup {
    std::mutex mutex;
    std::optional<EarlierRun> found;
};

void App::start() {
    if (running_) {
        return;
    }
    const Form current = form();
    if (const std::optional<std::string> failure = validation_failure(current)) {
        dialogs_.show_error(window_.get(), qt_text(APP_NAME), qt_text(*failure));
        return;
    }
    pending_request_ = run_request(current);
    remember_form();
    if (widgets_.remember_key->isChecked()) {
        store_key();
    }
    run_folder_ = pending_request_.folder;
    run_folder_had_package_ = false;

    running_ = true;
    channels_.stop_signal->clear();
    widgets_.start_btn->setEnabled(false);
    widgets_.stop_btn->setEnabled(true);
    log(std::string(STARTING_LINE));

    // The window reads no file itself: a thread of its own looks for an earlier run in the project
    // folder, and the question (if any) comes once it has answered.
    lookup_ = std::make_shared<EarlierRunLookup>();
    try {
        std::thread([lookup = lookup_, request = pending_request_] {
            EarlierRun earlier;
            try {
                earlier = SavedState::find_earlier_run(request);
            } catch (const std::exception&) {
                // A folder that cannot be read holds nothing to go on with; the run reports the folder.
            }
            const std::lock_guard lock(lookup->mutex);
            lookup->found = earlier;
        }).detach();
    } catch (const std::system_error&) {
        const std::lock_guard lock(lookup_->mutex);
        lookup_->found = EarlierRun{};
    }
    continue_start(lookup_);
}

void App::continue_start(const std::shared_ptr<EarlierRunLookup>& lookup) {
    if (lookup != lookup_) {
        return;  // the run ended before its worker began
    }
    std::optional<EarlierRun> earlier;
    {
        const std::lock_guard lock(lookup->mutex);
        earlier = lookup->found;
    }
    if (!earlier) {
        QTimer::singleShot(LOOKUP_POLL_MS, window_.get(), [this, lookup] { continue_start(lookup); });
        return;
    }
    lookup_.reset();
    run_folder_had_package_ = earlier->kind == EarlierRun::Kind::finished;
    if (channels_.stop_signal->is_set() || !choose_start(pending_request_, *earlier)) {
        // Stopped or cancelled before any worker began: the form is as it was.
        running_ = false;
        widgets_.start_btn->setEnabled(true);
        widgets_.stop_btn->setEnabled(false);
        return;
    }
    launch_worker(std::move(pending_request_));
}

void App::launch_worker(RunRequest request) {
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

bool App::choose_start(RunRequest& request, const EarlierRun& earlier) {
    const QString title = qt_text(APP_NAME);
    if (earlier.kind == EarlierRun::Kind::unfinished) {
        const std::optional<int> choice = dialogs_.ask_choice(
            window_.get(), title,
            QStringLiteral("An unfinished run of this project was found: %1 of %2 pages read. Resume it?")
                .arg(earlier.pages_read)
                .arg(earlier.pages_planned),
            {QStringLiteral("Resume"), QStringLiteral("Start over"), QStringLiteral("Cancel")});
        if (!choice) {
            return false;
        }
        request.start = *choice == 0 ? StartKind::resume : StartKind::start_over;
    } else if (earlier.kind == EarlierRun::Kind::finished) {
        const std::optional<int> choice = dialogs_.ask_choice(
            window_.get(), title,
            QStringLiteral("This project holds a package from %1. Update it, reading only new and changed "
                           "pages, or replace it?")
                .arg(qt_text(earlier.date)),
            {QStringLiteral("Update"), QStringLiteral("Replace"), QStringLiteral("Cancel")});
        if (!choice) {
            return false;
        }
        request.start = *choice == 0 ? StartKind::update : StartKind::start_over;
    }
    return true;
}

void App::stop() {
    if (!running_) {
        return;
    }
    channels_.stop_signal->set();
    log(std::string(STOPPING_LINE));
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
                select_categories(event->categories(), event->ticked);
                break;
            case EventKind::done:
            case EventKind::error:
                write_pending();
                finish_run(*event);
                break;
            case EventKind::progress:
                show_progress(event->progress());
                break;
        }
    }
    write_pending();
    poll_timer_->start(POLL_INTERVAL_MS);
}

void App::finish_run(const ProgressEvent& event) {
    lookup_.reset();
    running_ = false;
    widgets_.start_btn->setEnabled(true);
    widgets_.stop_btn->setEnabled(false);
    show_progress(std::nullopt);
    // A failed update leaves the package it started from as it was.
    if (event.kind == EventKind::done || run_folder_had_package_) {
        package_folder_ = run_folder_;
        widgets_.open_folder->setEnabled(true);
    }
    const QString message = qt_text(event.text());
    const QString title = qt_text(APP_NAME);
    append_to_console(qt_text(outcome_line(event)));
    if (event.kind == EventKind::done) {
        dialogs_.show_information(window_.get(), title, message);
    } else {
        dialogs_.show_error(window_.get(), title, message);
    }
}

void App::show_progress(const std::optional<Progress>& progress) {
    QProgressBar* bar = widgets_.progress_bar;
    if (!progress) {
        widgets_.progress_label->setText(QStringLiteral("Idle"));
        bar->setRange(0, 1);
        bar->setValue(0);
        return;
    }
    widgets_.progress_label->setText(qt_text(progress_text(*progress)));
    if (progress->open_ended()) {
        // Mapping ends when the site does, seldom at the bound: the bar is busy rather than filling.
        bar->setRange(0, 0);
        return;
    }
    const int total = static_cast<int>(std::max<std::size_t>(progress->total, 1));
    bar->setRange(0, total);
    bar->setValue(static_cast<int>(std::min(progress->position, progress->total)));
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

int finish_after_main_loop(App& app, int exit_code) {
    app.wait_for_remembered_form();
    if (app.running() || app.worker_alive()) {
        std::fflush(nullptr);
        std::_Exit(exit_code);
    }
    return exit_code;
}

}  // namespace vornquist
