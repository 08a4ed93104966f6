// Run control: validation, the run request, the Start/Stop/final-event states, the event pump and the
// console writer. Workers here are stand-ins; the tests post events the way a worker would.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "core/files.h"
#include "core/run_state.h"
#include "tests/support/option_differences.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"

using namespace vornquist;
using vornquist::testing::DialogCall;
using vornquist::testing::differing_options;
using vornquist::testing::option_keys;
using vornquist::testing::ScriptedDialogs;

namespace {

// Checks the window's side of a run without fetching anything. Most tests start a run with
// recording_worker, which stores what it was given and returns without a final event, so the
// window stays in its running state until the test posts events and calls poll(). WorkerLog is
// shared between test and worker thread; its counter is waited for first and its vectors are then
// read. The scripted dialogs supply answers from queues that must be filled before the call that
// asks, and their callbacks observe the window while a box is open.
const QString INCOMPLETE = QStringLiteral("Provide a project name, output format, and source URL(s).");
// Applies to any provider but None whose model is blank, and comes before the key is looked at.
const QString NO_MODEL = QStringLiteral("Select a provider and enter its model or deployment name.");
// The rows below expect this for OpenAI and Gemini, but not for Ollama, LM Studio or the custom
// API.
const QString NO_KEY = QStringLiteral("Enter the API key for the selected provider.");

// Records what each started worker was given. Shared with the (detached) worker threads.
struct WorkerLog {
    // Guards the two vectors. The counter is atomic, so a test can poll it without taking the
    // lock.
    std::mutex mutex;
    std::vector<RunRequest> requests;
    std::vector<RunChannels> channels;
    std::atomic<int> started{0};
};

// Returns as soon as it has recorded its arguments and posts nothing, so every event in the queue
// comes from the test itself.
Worker recording_worker(const std::shared_ptr<WorkerLog>& log) {
    return [log](RunRequest request, RunChannels channels) {
        std::lock_guard lock(log->mutex);
        log->requests.push_back(std::move(request));
        log->channels.push_back(std::move(channels));
        // Raised after both vectors are filled, so a test that sees 1 here can rely on
        // requests.front() and channels.front().
        ++log->started;
    };
}

// Goes through key events as a user's typing would, so a disabled field does not take the text as
// it would with setText. Everything is selected first so that the new text replaces the old.
// Typing an empty text would send no key at all, hence the Delete.
void set_text(QLineEdit* entry, const QString& text) {
    entry->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(entry, Qt::Key_Delete);
    } else {
        QTest::keyClicks(entry, text);
    }
}

void choose_provider(App& app, const QString& name) {
    QComboBox* list = app.widgets().provider;
    const int index = list->findText(name);
    list->setCurrentIndex(index);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so it is
    // emitted here to let the window react to the new provider.
    emit list->activated(index);
}

// Queues the count first and one text for each address after it, the order in which add_urls asks.
// The answers must be in place before add_urls is called.
void add_addresses(App& app, ScriptedDialogs& dialogs, const QStringList& addresses) {
    dialogs.integers.push_back(static_cast<int>(addresses.size()));
    for (const QString& address : addresses) {
        dialogs.texts.push_back(address);
    }
    app.add_urls();
}

// Option keys as one text, so that a failed comparison names them.
QString key_list(const std::vector<std::string>& keys) {
    QStringList list;
    for (const std::string& key : keys) {
        list << QString::fromStdString(key);
    }
    return list.join(QStringLiteral(", "));
}

QString console_text(const App& app) {
    return app.widgets().console->toPlainText();
}

}  // namespace

class RunControlTest : public QObject {
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void run_request_takes_the_form_as_entered();
    void folder_is_the_location_joined_with_the_project_name_data();
    void folder_is_the_location_joined_with_the_project_name();
    void start_stop_and_the_final_event_data();
    void start_stop_and_the_final_event();
    void one_tick_drains_everything_in_posting_order();
    void console_writer();
    void console_scrolls_to_the_end();
    void worker_is_alive_until_it_returns();
    void start_asks_about_an_earlier_run_data();
    void start_asks_about_an_earlier_run();
};

// The rows follow the order of the checks: completeness of the form, then the model, then the key.
// Each row spoils as little as possible, so its message points to one check.
void RunControlTest::validation_data() {
    QTest::addColumn<QString>("project");
    QTest::addColumn<bool>("formats");  // false: every output format unticked
    QTest::addColumn<bool>("crawl");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");  // empty: the run starts

    const QStringList one{"a.test"};
    // A name made of spaces counts as no name.
    QTest::newRow("blank project name") << "   " << true << false << one << ""
                                        << "None"
                                        << ""
                                        << "" << INCOMPLETE;
    QTest::newRow("no output format") << "p" << false << false << one << ""
                                      << "None"
                                      << ""
                                      << "" << INCOMPLETE;
    // Each mode looks only at its own source. Here a filled homepage does not stand in for
    // addresses, and in the next row an address does not stand in for a blank homepage.
    QTest::newRow("custom mode without addresses, homepage filled")
        << "p" << true << false << QStringList{} << "home.test"
        << "None"
        << ""
        << "" << INCOMPLETE;
    QTest::newRow("crawl mode with a blank homepage, addresses added") << "p" << true << true << one << "   "
                                                                       << "None"
                                                                       << ""
                                                                       << "" << INCOMPLETE;
    QTest::newRow("crawl mode with a homepage and no addresses")
        << "p" << true << true << QStringList{} << "home.test"
        << "None"
        << ""
        << ""
        << "";
    // Both the model and the key are missing, and the model is the one reported.
    QTest::newRow("provider without model or key") << "p" << true << false << one << ""
                                                   << "OpenAI"
                                                   << ""
                                                   << "" << NO_MODEL;
    QTest::newRow("blank model") << "p" << true << false << one << ""
                                 << "Claude"
                                 << "  "
                                 << "k" << NO_MODEL;
    QTest::newRow("model without key") << "p" << true << false << one << ""
                                       << "OpenAI"
                                       << "gpt"
                                       << "" << NO_KEY;
    QTest::newRow("blank key") << "p" << true << false << one << ""
                               << "Gemini"
                               << "m"
                               << "   " << NO_KEY;
    // In this row and the next two an empty key is accepted, but a model is still given.
    QTest::newRow("Ollama needs no key") << "p" << true << false << one << ""
                                         << "Ollama"
                                         << "m"
                                         << ""
                                         << "";
    QTest::newRow("LM Studio needs no key") << "p" << true << false << one << ""
                                            << "LM Studio"
                                            << "m"
                                            << ""
                                            << "";
    QTest::newRow("custom API needs no key") << "p" << true << false << one << ""
                                             << "Custom OpenAI-compatible API"
                                             << "m"
                                             << ""
                                             << "";
    // With no provider chosen, blanks in the model and key fields are no reason to refuse.
    QTest::newRow("None ignores model and key") << "p" << true << false << one << ""
                                                << "None"
                                                << "  "
                                                << " "
                                                << "";
    // The name, the model and the key would all fail. The test asks for exactly one box, so the
    // checks must stop at the first.
    QTest::newRow("only the first failure is shown") << "" << true << false << one << ""
                                                     << "OpenAI"
                                                     << ""
                                                     << "" << INCOMPLETE;
}

// Fills the form through its widgets, clicks Start and then splits: an empty message means the run
// must begin, any other must appear in a single error box while the window stays as it was.
void RunControlTest::validation() {
    QFETCH(QString, project);
    QFETCH(bool, formats);
    QFETCH(bool, crawl);
    QFETCH(QStringList, urls);
    QFETCH(QString, home);
    QFETCH(QString, provider);
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(QString, message);

    auto workers = std::make_shared<WorkerLog>();
    ScriptedDialogs dialogs;
    App app(dialogs, recording_worker(workers));
    const AppWidgets& w = app.widgets();
    if (!urls.isEmpty()) {
        add_addresses(app, dialogs, urls);
    }
    set_text(w.project, project);
    if (!formats) {
        // The first box is kb.json, the one format ticked from the start, so one click leaves none
        // ticked.
        QTest::mouseClick(w.format_boxes.front(), Qt::LeftButton);
    }
    // The homepage can be typed only in crawl mode; switching back keeps it.
    QTest::mouseClick(w.crawl, Qt::LeftButton);
    set_text(w.home_entry, home);
    QTest::mouseClick(crawl ? w.crawl : w.custom_urls, Qt::LeftButton);
    // The row with a filled homepage in custom mode means something only if the text outlived the
    // switch of modes.
    QCOMPARE(app.home(), home);
    choose_provider(app, provider);
    set_text(w.model, model);
    set_text(w.key, key);
    w.endpoint->clear();  // an empty endpoint is never a reason to refuse

    QTest::mouseClick(w.start_btn, Qt::LeftButton);

    const auto errors = dialogs.of_kind(QStringLiteral("error"));
    if (message.isEmpty()) {
        QVERIFY(errors.empty());
        QVERIFY(app.running());
        // The worker runs on a thread of its own, so its start has to be waited for.
        QTRY_COMPARE(workers->started.load(), 1);
        return;
    }
    QCOMPARE(errors.size(), std::size_t{1});
    QCOMPARE(errors[0].title, QStringLiteral("Vornquist"));
    QCOMPARE(errors[0].text, message);
    QCOMPARE(errors[0].owner, w.window);
    // Nothing changed: no run, the same buttons, an empty console, the addresses kept.
    QVERIFY(!app.running());
    QVERIFY(w.start_btn->isEnabled());
    QVERIFY(!w.stop_btn->isEnabled());
    QCOMPARE(console_text(app), QString());
    QCOMPARE(app.urls().size(), static_cast<std::size_t>(urls.size()));
    // A worker that does not start sends no sign to wait for, so one launched by mistake gets 20
    // ms to show up in the counter.
    QTest::qWait(20);
    QCOMPARE(workers->started.load(), 0);
}

// Enters values with stray spaces, in both modes, and compares the request field by field. It
// fixes which texts are trimmed and which are passed on exactly as typed.
void RunControlTest::run_request_takes_the_form_as_entered() {
    auto workers = std::make_shared<WorkerLog>();
    ScriptedDialogs dialogs;
    App app(dialogs, recording_worker(workers));
    const AppWidgets& w = app.widgets();
    add_addresses(app, dialogs, {"b.test/x", "http://a.test/"});
    // The location keeps its trailing space while the project name loses its blanks, so the folder
    // becomes "/tmp/save here /my project".
    set_text(w.location, QStringLiteral("/tmp/save here "));
    set_text(w.project, QStringLiteral("  my project\t"));
    // Typed in crawl mode, then back to custom addresses: filled in although this mode does not use it.
    QTest::mouseClick(w.crawl, Qt::LeftButton);
    set_text(w.home_entry, QStringLiteral("  https://home.test/  "));
    QTest::mouseClick(w.sitemap, Qt::LeftButton);
    QTest::mouseClick(w.custom_urls, Qt::LeftButton);
    // The sitemap is the whole-site source's own; robots.txt counts for both sources.
    QVERIFY(!w.sitemap->isEnabled());
    QVERIFY(w.robots->isEnabled());
    QTest::mouseClick(w.robots, Qt::LeftButton);
    choose_provider(app, QStringLiteral("OpenAI"));
    set_text(w.model, QStringLiteral(" gpt-4o-mini "));
    set_text(w.key, QStringLiteral("  sk-secret  "));
    set_text(w.endpoint, QStringLiteral(" https://api.example.test/v1 "));
    QTest::mouseClick(w.images, Qt::LeftButton);
    QTest::mouseClick(w.main_content, Qt::LeftButton);
    QTest::mouseClick(w.format_boxes[2], Qt::LeftButton);  // TXT
    QTest::mouseClick(w.format_boxes[6], Qt::LeftButton);  // Q&A dataset

    app.start();
    QTRY_COMPARE(workers->started.load(), 1);
    // Later changes to the window's list do not reach the run.
    add_addresses(app, dialogs, {"c.test"});

    std::lock_guard lock(workers->mutex);
    const RunRequest& request = workers->requests.front();
    QCOMPARE(request.folder, std::filesystem::path("/tmp/save here /my project"));
    QCOMPARE(request.project_name, std::string("my project"));
    QCOMPARE(request.mode, std::string("Custom URLs"));
    QCOMPARE(request.urls, (std::vector<std::string>{"https://b.test/x", "http://a.test/"}));
    // The homepage is passed on, trimmed, even though the run is in custom mode.
    QCOMPARE(request.home, std::string("https://home.test/"));
    QCOMPARE(request.options.images, false);
    // kb.json was ticked from the start, and boxes 2 and 6 were clicked.
    QCOMPARE(request.options.formats, (std::vector<std::string>{"kb.json", "TXT", "Q&A dataset"}));
    QCOMPARE(request.options.main_content, true);
    QCOMPARE(request.options.provider, std::string("OpenAI"));
    // The key is the one provider field passed on with its spaces; the model and the endpoint are
    // trimmed.
    QCOMPARE(request.api_key, std::string("  sk-secret  "));
    QCOMPARE(request.options.model, std::string("gpt-4o-mini"));
    QCOMPARE(request.options.endpoint, std::string("https://api.example.test/v1"));
    // Ticked while crawl mode was on. The box is disabled by now, but its tick still counts in the
    // request.
    QCOMPARE(request.options.sitemap, true);
    QCOMPARE(request.options.robots, true);
    // Every option was set away from its default above, so each one came from its widget.
    QCOMPARE(key_list(differing_options(request.options, RunOptions{})), key_list(option_keys()));

    // The worker shares the window's three channels.
    const RunChannels& channels = workers->channels.front();
    // Compares addresses and not contents: the worker must hold the same objects as the window, or
    // its events would not arrive and Stop would not reach it.
    QCOMPARE(channels.events.get(), &app.events());
    QCOMPARE(channels.answers.get(), &app.answers());
    QCOMPARE(channels.stop_signal.get(), &app.stop_signal());
}

void RunControlTest::folder_is_the_location_joined_with_the_project_name_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "/srv/out"
                           << "kb"
                           << "/srv/out/kb";
    QTest::newRow("trailing separator") << "/srv/out/"
                                        << "kb"
                                        << "/srv/out/kb";
    QTest::newRow("nested name") << "/srv/out"
                                 << "a/b"
                                 << "/srv/out/a/b";
    // An absolute name replaces the location instead of being appended to it, as when
    // std::filesystem joins two paths.
    QTest::newRow("absolute name stands for itself") << "/srv/out"
                                                     << "/abs/kb"
                                                     << "/abs/kb";
    // With nothing in front the path stays relative, so it is resolved against the working
    // directory.
    QTest::newRow("empty location: working directory") << ""
                                                       << "kb"
                                                       << "kb";
}

void RunControlTest::folder_is_the_location_joined_with_the_project_name() {
    QFETCH(QString, location);
    QFETCH(QString, project);
    QFETCH(QString, folder);
    auto workers = std::make_shared<WorkerLog>();
    ScriptedDialogs dialogs;
    App app(dialogs, recording_worker(workers));
    add_addresses(app, dialogs, {"a.test"});
    app.widgets().location->setText(location);
    app.widgets().project->setText(project);
    app.start();
    QTRY_COMPARE(workers->started.load(), 1);
    std::lock_guard lock(workers->mutex);
    QCOMPARE(workers->requests.front().folder, std::filesystem::path(folder.toStdString()));
}

// The four rows are the combinations of how the run ends and whether Stop was clicked before.
void RunControlTest::start_stop_and_the_final_event_data() {
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("message");
    QTest::newRow("complete") << true << false << "Package saved: /srv/out/kb";
    QTest::newRow("partial after Stop") << true << true << "PARTIAL package saved: /srv/out/kb";
    QTest::newRow("failed") << false << false << "No pages were selected.";
    QTest::newRow("failed after Stop") << false << true << "Sitemap mapping cancelled by user.";
}

// Follows one run through all its button states: idle, running, perhaps stopping, final event, and
// then a second run to show that nothing is left over from the first.
void RunControlTest::start_stop_and_the_final_event() {
    QFETCH(bool, done);
    QFETCH(bool, stopped);
    QFETCH(QString, message);

    auto workers = std::make_shared<WorkerLog>();
    ScriptedDialogs dialogs;
    App app(dialogs, recording_worker(workers));
    const AppWidgets& w = app.widgets();
    add_addresses(app, dialogs, {"a.test"});
    app.stop();  // no run: nothing happens
    QVERIFY(!app.stop_signal().is_set());
    QCOMPARE(console_text(app), QString());

    // If Start did not clear the signal, the new run would find itself stopped before it had
    // begun.
    app.stop_signal().set();  // as an earlier run may have left it
    QTest::mouseClick(w.start_btn, Qt::LeftButton);
    QVERIFY(app.running());
    QVERIFY(!app.stop_signal().is_set());
    QVERIFY(!w.start_btn->isEnabled());
    QVERIFY(w.stop_btn->isEnabled());
    QCOMPARE(console_text(app), QStringLiteral("Starting pipeline…"));
    QTRY_COMPARE(workers->started.load(), 1);

    // A second start while running does nothing.
    app.start();
    QTest::qWait(20);
    QCOMPARE(workers->started.load(), 1);
    QCOMPARE(console_text(app), QStringLiteral("Starting pipeline…"));

    QString expected_console = QStringLiteral("Starting pipeline…");
    if (stopped) {
        // Stop only asks. The run goes on until its final event, so both buttons are off in the
        // meantime: Start because a run is active, Stop because it has been asked already.
        QTest::mouseClick(w.stop_btn, Qt::LeftButton);
        QVERIFY(app.stop_signal().is_set());
        QVERIFY(app.running());
        QVERIFY(!w.start_btn->isEnabled());
        QVERIFY(!w.stop_btn->isEnabled());
        // The first newline ends the line before; the second gives the empty line above the
        // notice.
        expected_console += QStringLiteral("\n\n🛑 Stopping process... finalizing current task safely.");
        QCOMPARE(console_text(app), expected_console);
    }

    // The buttons are restored before the box is shown; the console line is already there.
    struct Seen {
        // The starting values are the opposite of what is expected, so the checks fail if the box
        // never appears.
        bool running = true;
        bool start_enabled = false;
        bool stop_enabled = true;
        QString console;
    } seen;
    // Called while the box would be on screen, in the middle of handling the final event. Looking
    // at the widgets after poll() could not tell which came first, the buttons or the box.
    dialogs.on_message = [&](const DialogCall&) {
        seen = {app.running(), w.start_btn->isEnabled(), w.stop_btn->isEnabled(), console_text(app)};
    };
    // The recording worker has posted nothing, so the test plays the part of its final event.
    app.events().put(ProgressEvent{done ? EventKind::done : EventKind::error, message.toStdString()});
    // Calling the pump directly means the event has been handled completely when this returns,
    // with no waiting on a timer.
    app.poll();

    expected_console += (done ? QStringLiteral("\nCompleted: ") : QStringLiteral("\nError: ")) + message;
    QCOMPARE(console_text(app), expected_console);
    const auto boxes = dialogs.of_kind(done ? QStringLiteral("information") : QStringLiteral("error"));
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Vornquist"));
    QCOMPARE(boxes[0].text, message);
    QCOMPARE(boxes[0].owner, w.window);
    QVERIFY(!seen.running);
    QVERIFY(seen.start_enabled);
    QVERIFY(!seen.stop_enabled);
    QCOMPARE(seen.console, expected_console);
    QVERIFY(!app.running());
    QVERIFY(w.start_btn->isEnabled());
    QVERIFY(!w.stop_btn->isEnabled());
    // After a stopped run the signal stays set until the next Start clears it, which is checked
    // below.
    QCOMPARE(app.stop_signal().is_set(), stopped);  // left as the run left it

    // The next Start begins a new run.
    app.start();
    QVERIFY(app.running());
    QVERIFY(!app.stop_signal().is_set());
    // The log counts over the whole test, so the second run brings it to 2.
    QTRY_COMPARE(workers->started.load(), 2);
}

// Five events are queued and a single poll() must take them all. The final event does not end the
// draining: the line behind it still reaches the console, but only after the box has closed.
void RunControlTest::one_tick_drains_everything_in_posting_order() {
    auto workers = std::make_shared<WorkerLog>();
    ScriptedDialogs dialogs;
    App app(dialogs, recording_worker(workers));
    add_addresses(app, dialogs, {"a.test"});
    app.start();
    // No event loop runs between these calls and poll(), so the window's own pump cannot take some
    // of the events first.
    app.events().put(ProgressEvent{EventKind::log, std::string("one")});
    app.events().put(ProgressEvent{EventKind::log, std::string("two\nthree")});
    // An empty text must show up as an empty line; it is the blank line above "Completed" in the
    // text expected below.
    app.events().put(ProgressEvent{EventKind::log, std::string()});
    app.events().put(ProgressEvent{EventKind::done, std::string("Package saved: kb")});
    app.events().put(ProgressEvent{EventKind::log, std::string("after the box")});

    // While the box is up the pump takes nothing further off the queue.
    QString console_during_box;
    dialogs.on_message = [&](const DialogCall&) { console_during_box = console_text(app); };
    app.poll();

    QCOMPARE(console_during_box,
             QStringLiteral("Starting pipeline…\none\ntwo\nthree\n\nCompleted: Package saved: kb"));
    QCOMPARE(console_text(app), console_during_box + QStringLiteral("\nafter the box"));
    QVERIFY(!app.events().try_take());
    QCOMPARE(dialogs.of_kind(QStringLiteral("information")).size(), std::size_t{1});
}

void RunControlTest::console_writer() {
    ScriptedDialogs dialogs;
    // App needs a worker to be constructed, but no run is started here.
    App app(dialogs, [](RunRequest, RunChannels) {});
    QPlainTextEdit* console = app.widgets().console;

    // An empty text is an empty line, also as the very first line.
    app.log("");
    app.log("first\nsecond");
    app.log("");
    app.log("last");
    QCOMPARE(console->toPlainText(), QStringLiteral("\nfirst\nsecond\n\nlast"));
    // The four calls give five lines: an empty one, "first", "second", an empty one and "last".
    // The first call must already count as a line, although the console looks the same before and
    // after it.
    QCOMPARE(console->document()->blockCount(), 5);
    QVERIFY(console->isReadOnly());

    // The user cannot type into it.
    console->setFocus();
    QTest::keyClicks(console, QStringLiteral("typed"));
    QCOMPARE(console->toPlainText(), QStringLiteral("\nfirst\nsecond\n\nlast"));
}

void RunControlTest::console_scrolls_to_the_end() {
    ScriptedDialogs dialogs;
    App app(dialogs, [](RunRequest, RunChannels) {});
    // The scroll bar's range depends on the laid-out size of the console, so the window has to be
    // on screen before the bar means anything.
    QVERIFY(QTest::qWaitForWindowExposed(app.widgets().window));
    QScrollBar* bar = app.widgets().console->verticalScrollBar();
    for (int i = 0; i < 300; ++i) {
        app.log("line " + std::to_string(i));
    }
    // If all the lines fitted, value and maximum would both be 0 and the next check would pass
    // without any scrolling.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(0);  // the user scrolled up
    app.log("one more");
    QCOMPARE(bar->value(), bar->maximum());

    // Lines that arrive through the pump scroll as well.
    bar->setValue(0);
    for (int i = 0; i < 50; ++i) {
        app.events().put(ProgressEvent{EventKind::log, "queued " + std::to_string(i)});
    }
    app.poll();
    QCOMPARE(bar->value(), bar->maximum());
    // 300 lines from the loop, one more logged by hand and 50 through the pump make 351.
    QCOMPARE(app.widgets().console->document()->blockCount(), 351);
    QVERIFY(app.widgets().console->toPlainText().endsWith(QStringLiteral("queued 48\nqueued 49")));
}

// Tells two states apart: running() ends with the final event, worker_alive() only when the worker
// function returns. The flag holds the worker between the two for as long as the test needs.
void RunControlTest::worker_is_alive_until_it_returns() {
    // The worker posts its final event and then still has to tidy up before it returns.
    auto release = std::make_shared<std::atomic<bool>>(false);
    ScriptedDialogs dialogs;
    App app(dialogs, [release](RunRequest, RunChannels channels) {
        channels.events->put(ProgressEvent{EventKind::done, std::string("Package saved: kb")});
        while (!release->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    add_addresses(app, dialogs, {"a.test"});
    QVERIFY(!app.worker_alive());
    app.start();
    QTRY_VERIFY(app.worker_alive());
    QTRY_VERIFY(!app.running());
    // The window has already handled the final event, yet the thread is still waiting for release,
    // so it must still be reported as alive.
    QVERIFY(app.worker_alive());
    release->store(true);
    QTRY_VERIFY(!app.worker_alive());
    // With no worker left, the exit code is handed back unchanged.
    QCOMPARE(finish_after_main_loop(app, 7), 7);  // idle: an ordinary return from main
}

void RunControlTest::start_asks_about_an_earlier_run_data() {
    QTest::addColumn<QString>("earlier");  // what the project folder holds: "unfinished", "finished",
                                           // "foreign" (a package of another source) or "nothing"
    QTest::addColumn<int>("answer");       // the button pressed; -1 closes the question
    QTest::addColumn<int>("start");        // the request's StartKind, or -1 when no run starts

    const int over = static_cast<int>(StartKind::start_over);
    // Answers count the buttons from the left, so 0 is Resume or Update and 1 is Start over or
    // Replace. The third button, Cancel, is played as closing the question, which is -1.
    QTest::newRow("unfinished: Resume") << "unfinished" << 0 << static_cast<int>(StartKind::resume);
    QTest::newRow("unfinished: Start over") << "unfinished" << 1 << over;
    QTest::newRow("unfinished: Cancel") << "unfinished" << -1 << -1;
    QTest::newRow("finished: Update") << "finished" << 0 << static_cast<int>(StartKind::update);
    QTest::newRow("finished: Replace") << "finished" << 1 << over;
    QTest::newRow("finished: Cancel") << "finished" << -1 << -1;
    // An answer is queued here and in the next row, but the test demands that it is never asked
    // for; the run simply starts over.
    QTest::newRow("package of another source: no question") << "foreign" << 0 << over;
    QTest::newRow("nothing: no question") << "nothing" << 0 << over;
}

// Builds the folder an earlier run would have left, starts a run on it, and checks the question,
// the window while it is open, and the kind of start the worker is told.
void RunControlTest::start_asks_about_an_earlier_run() {
    QFETCH(QString, earlier);
    QFETCH(int, answer);
    QFETCH(int, start);

    QTemporaryDir scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().toStdString()) / "p";
    std::filesystem::create_directories(folder);
    RunState state;
    state.plan.mode = "Custom URLs";
    state.plan.urls = {"https://a.test/1", "https://a.test/2", "https://a.test/3", "https://a.test/4",
                       "https://a.test/5"};
    // Items are numbered from 1 and the address list from 0, hence item - 1. Two records make the
    // "2" in "2 of 5 pages read".
    for (std::size_t item = 1; item <= 2; ++item) {
        PageRecord record;
        record.item = item;
        record.address = state.plan.urls[item - 1];
        state.pages.push_back(record);
    }
    if (earlier == "unfinished") {
        // An update stopped before its third page kept it from its package unread: not a page read.
        PageRecord kept;
        kept.item = 3;
        kept.address = state.plan.urls[2];
        kept.change = PageChange::not_checked;
        // The state now holds three records, and the question must still speak of 2 pages.
        state.pages.push_back(kept);
        // An unfinished run has its state under this name beside a snapshot; a finished one, in
        // the branch below, has it under PACKAGE_STATE_NAME beside kb.json.
        write_state(folder, RUN_STATE_NAME, state);
        write_file_atomically(folder / SNAPSHOT_NAME, "{}");
    } else if (earlier == "finished" || earlier == "foreign") {
        // The question about a finished package repeats this text as it stands.
        state.finished = "2026-05-04 17:30";
        if (earlier == "foreign") {
            // The form is in custom mode, so this one difference turns the package into that of
            // another source.
            state.plan.mode = "Crawl Entire Website";
        }
        write_state(folder, PACKAGE_STATE_NAME, state);
        write_file_atomically(folder / "kb.json", "{}");
    }

    auto workers = std::make_shared<WorkerLog>();
    ScriptedDialogs dialogs;
    // An empty optional stands for a question closed without a choice.
    dialogs.choices.push_back(answer < 0 ? std::nullopt : std::optional<int>(answer));
    App app(dialogs, recording_worker(workers));
    set_text(app.widgets().location, scratch.path());
    set_text(app.widgets().project, QStringLiteral("p"));
    add_addresses(app, dialogs, {"a.test/1", "a.test/2", "a.test/3", "a.test/4", "a.test/5"});

    // While the question is open the run is starting: Start is off, Stop is on and the console says so.
    struct Seen {
        bool running = false;
        bool start_enabled = true;
        bool stop_enabled = false;
        QString console;
    };
    // Stays empty if no question is asked, so the check below can tell that from a question with
    // the wrong state behind it.
    std::optional<Seen> during_question;
    dialogs.on_choice = [&](const DialogCall&) {
        during_question = Seen{app.running(), app.widgets().start_btn->isEnabled(),
                               app.widgets().stop_btn->isEnabled(), console_text(app)};
    };

    // The folder is read on a thread of its own and the question comes once it has answered, which on
    // a busy machine can be before Start returns or long after.
    app.start();
    // Only the starting line may be there, whether or not the question has come yet.
    QCOMPARE(console_text(app), QStringLiteral("Starting pipeline…"));
    if (earlier == "unfinished" || earlier == "finished") {
        QTRY_COMPARE(dialogs.of_kind(QStringLiteral("choice")).size(), std::size_t{1});
        QVERIFY(during_question);
        QVERIFY(during_question->running);
        QVERIFY(!during_question->start_enabled);
        QVERIFY(during_question->stop_enabled);
        QCOMPARE(during_question->console, QStringLiteral("Starting pipeline…"));
    }

    const std::vector<DialogCall> questions = dialogs.of_kind(QStringLiteral("choice"));
    if (earlier == "unfinished") {
        QCOMPARE(questions.size(), std::size_t{1});
        QCOMPARE(questions[0].title, QStringLiteral("Vornquist"));
        QCOMPARE(
            questions[0].text,
            QStringLiteral("An unfinished run of this project was found: 2 of 5 pages read. Resume it?"));
        QCOMPARE(questions[0].buttons, (QStringList{"Resume", "Start over", "Cancel"}));
    } else if (earlier == "finished") {
        QCOMPARE(questions.size(), std::size_t{1});
        QCOMPARE(questions[0].text,
                 QStringLiteral("This project holds a package from 2026-05-04 17:30. Update "
                                "it, reading only new and changed pages, or replace it?"));
        QCOMPARE(questions[0].buttons, (QStringList{"Update", "Replace", "Cancel"}));
    } else {
        QVERIFY(questions.empty());
    }
    if (start < 0) {
        // Cancelled: the form is as it was, and no worker was launched (it would have been launched
        // right after the answer).
        QTRY_VERIFY(!app.running());
        QVERIFY(app.widgets().start_btn->isEnabled());
        QVERIFY(!app.widgets().stop_btn->isEnabled());
        QCOMPARE(console_text(app), QStringLiteral("Starting pipeline…"));
        QCOMPARE(workers->started.load(), 0);
        QVERIFY(!app.worker_alive());
        return;
    }
    QTRY_COMPARE(workers->started.load(), 1);
    QVERIFY(app.running());
    QVERIFY(!app.widgets().start_btn->isEnabled());
    QVERIFY(app.widgets().stop_btn->isEnabled());
    std::lock_guard lock(workers->mutex);
    // Compared as numbers because the rows use -1 for "no run", which StartKind does not need to
    // have.
    QCOMPARE(static_cast<int>(workers->requests.front().start), start);
}

// QTEST_MAIN supplies a main with a QApplication, which is enough here because nothing has to be
// set up before it.
QTEST_MAIN(RunControlTest)
#include "run_control_test.moc"
