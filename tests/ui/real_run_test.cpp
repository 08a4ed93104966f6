// Whole runs through the window with the real run pipeline against pages served on loopback: the
// form is filled in as a user would, Start is clicked, and the console tells the run's story.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "extraction/main_content.h"
#include "net/network_library.h"
#include "pipeline/pipeline.h"
#include "tests/support/chunks_join.h"
#include "tests/support/loopback_server.h"
#include "tests/support/markdown_reader.h"
#include "tests/support/scratch_folder.h"
#include "tests/ui/open_dialog.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"

using namespace vornquist;
using vornquist::testing::LoopbackServer;
using vornquist::testing::ScratchFolder;
using vornquist::testing::ScriptedDialogs;
using vornquist::testing::when_dialog_opens;

namespace {

// Drives the application window with simulated clicks and typing while the real pipeline fetches
// pages, then checks the console, the message boxes and the files on disk. Each test clicks Start
// and then waits twice: until the window leaves its running state, and until the worker function
// has returned, which real_work counts in a shared FinishedRuns. The crawl tests share
// CrawlThroughWindow. They must queue their dialog handler before clicking Start, because whatever
// opens the dialog does not return until it closes.
constexpr int RUN_TIMEOUT_MS = 60000;

// The real pipeline, counting itself out once it has returned, so the test never ends while the
// worker still tidies up.
struct FinishedRuns {
    // Raised on the worker's thread and read on the test's thread, hence atomic.
    std::atomic<int> count{0};
};

// The returned worker keeps its own shared_ptr to the counter, so counting out stays valid even if
// the thread outlives the test's copy. The count goes up after work() has returned, which is later
// than the final event that ends the window's running state.
Worker real_work(const std::shared_ptr<FinishedRuns>& finished) {
    return [finished](RunRequest request, RunChannels channels) {
        work(std::move(request), std::move(channels));
        ++finished->count;
    };
}

// Entry n is the console's line n, counted from zero. A logged text that contains newlines takes
// up several entries.
QStringList console_lines(const App& app) {
    return app.widgets().console->toPlainText().split(QLatin1Char('\n'));
}

QString text_of(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Each private slot is a test of its own, with its own server, scratch folder and App, so no run
// sees what another one left.
class RealRunTest : public QObject {
    Q_OBJECT

private slots:
    void custom_urls_run();
    void main_content_run();
    void crawl_run_through_the_selection_dialog();
    void closing_the_selection_dialog_ends_the_run();
    void progress_bar_through_a_crawl_run();
};

// Two addresses are entered by hand. The start of the console is compared line by line, the rest
// by what must or must not occur in it.
void RealRunTest::custom_urls_run() {
    LoopbackServer server;
    vornquist::testing::serve_numbered_pages(server);
    server.start();
    const auto page = [&](int n) { return vornquist::testing::numbered_page(server, n); };

    ScratchFolder scratch;
    ScriptedDialogs dialogs;
    // Adding addresses asks for a count first and then for that many texts, so the 2 here must
    // match the number of texts in the next line.
    dialogs.integers = {2};
    dialogs.texts = {text_of(page(1)), text_of(page(2))};
    auto finished = std::make_shared<FinishedRuns>();
    App app(dialogs, real_work(finished));
    const AppWidgets& w = app.widgets();

    w.location->setText(text_of(scratch.path().string()));
    // Selecting first makes the typing replace the name already in the field. The typed spaces
    // around the name must not reach the disk: the folder is looked up below as "site kb".
    w.project->selectAll();
    QTest::keyClicks(w.project, QStringLiteral("  site kb "));
    // The images box starts ticked, so a single click turns images off.
    QTest::mouseClick(w.images, Qt::LeftButton);
    QTest::mouseClick(w.add_button, Qt::LeftButton);
    QCOMPARE(w.url_label->text(), QStringLiteral("2 URL(s) ready"));

    QTest::mouseClick(w.start_btn, Qt::LeftButton);
    // The running state is already set when the click returns, so the wait that follows cannot
    // pass on a run that has not begun.
    QVERIFY(app.running());
    QTRY_VERIFY_WITH_TIMEOUT(!app.running(), RUN_TIMEOUT_MS);
    QTRY_COMPARE(finished->count.load(), 1);

    const std::filesystem::path folder = scratch.path() / "site kb";
    const QString folder_name = text_of(folder_text(folder));
    const QStringList lines = console_lines(app);
    const QString rule(41, QLatin1Char('='));
    QCOMPARE(lines.mid(0, 5),
             (QStringList{"Starting pipeline…", "Project folder initialized securely at: " + folder_name,
                          rule, "PHASE 2: DEEP SCRAPING", rule}));
    // Index 5 is the first line after the five compared above, so page 1 must follow the banner
    // directly. Page 2 only has to come later, which leaves room for other lines in between.
    QCOMPARE(lines.at(5), QStringLiteral("[1/2] ") + text_of(page(1)));
    QVERIFY(lines.contains(QStringLiteral("[2/2] ") + text_of(page(2))));
    QVERIFY(lines.indexOf(QStringLiteral("[2/2] ") + text_of(page(2))) > 5);
    QVERIFY(!lines.join('\n').contains(QStringLiteral("FAILED")));
    QCOMPARE(lines.back(), "Completed: Package saved: " + folder_name);

    const auto boxes = dialogs.of_kind(QStringLiteral("information"));
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].text, "Package saved: " + folder_name);
    QVERIFY(dialogs.of_kind(QStringLiteral("error")).empty());
    QVERIFY(w.start_btn->isEnabled());
    QVERIFY(!w.stop_btn->isEnabled());

    QVERIFY(std::filesystem::exists(folder / "kb.json"));
    // The image map is expected even though images were switched off.
    QVERIFY(std::filesystem::exists(folder / "image_map.json"));
    QVERIFY(!std::filesystem::exists(folder / "kb_backup.json"));
}

// The box "Main content only" reaches the run: the console says so once, after the folder line, and the
// pages of kb.json hold their main text alone, as Markdown; with "Chunks (JSONL)" ticked, the chunks of
// that text.
void RealRunTest::main_content_run() {
    LoopbackServer server;
    vornquist::testing::serve_furnished_pages(server);
    server.start();
    const QString page = text_of(vornquist::testing::numbered_page(server, 1));

    ScratchFolder scratch;
    ScriptedDialogs dialogs;
    dialogs.integers = {1};
    dialogs.texts = {page};
    auto finished = std::make_shared<FinishedRuns>();
    App app(dialogs, real_work(finished));
    const AppWidgets& w = app.widgets();
    w.location->setText(text_of(scratch.path().string()));
    QTest::mouseClick(w.images, Qt::LeftButton);
    QTest::mouseClick(w.main_content, Qt::LeftButton);
    // A click that missed the box fails here, before a whole run is spent on it.
    QVERIFY(app.main_content());
    // The last box is the chunks format, whose chunks.jsonl is read back below.
    QTest::mouseClick(w.format_boxes.back(), Qt::LeftButton);
    QTest::mouseClick(w.add_button, Qt::LeftButton);

    QTest::mouseClick(w.start_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app.running(), RUN_TIMEOUT_MS);
    QTRY_COMPARE(finished->count.load(), 1);

    const QStringList lines = console_lines(app);
    QVERIFY(lines.at(1).startsWith(QStringLiteral("Project folder initialized securely at: ")));
    QCOMPARE(lines.at(2), QStringLiteral("Main content only: each page keeps its main text, without menus, "
                                         "banners, sidebars or footers."));
    QCOMPARE(lines.filter(QStringLiteral("Main content only")).size(), 1);
    QVERIFY(lines.back().startsWith(QStringLiteral("Completed: Package saved: ")));
    // The project field was left alone in this test, so the folder has the default name.
    const std::filesystem::path folder = scratch.path() / "knowledge-project";
    // The conversion to std::string throws if the content is not a JSON string. The bytes are kept
    // in text for the Markdown reader and the chunks; the QString made from them serves the
    // searches only.
    const std::string text = nlohmann::ordered_json::parse(
        vornquist::testing::read_file(folder / "kb.json"))["pages"][0]["content"];
    const QString content = QString::fromStdString(text);
    QVERIFY(content.contains(QStringLiteral("Read the installation manual before the first use.")));
    QVERIFY(!content.contains(QStringLiteral("cookies")));
    QVERIFY(!content.contains(QStringLiteral("Related pumps")));
    // Holds the Markdown that came through server, run and file against a plain-text extraction of
    // the same page made directly here.
    QVERIFY(vornquist::testing::reads_back_as(
        vornquist::testing::MarkdownReader(text),
        main_content_text(vornquist::testing::furnished_page(1), TextForm::PLAIN)));
    std::vector<std::string> chunks;
    const std::string chunk_lines = vornquist::testing::read_file(folder / "chunks.jsonl");
    // One JSON object stands on each line. If the last line has no newline, find gives npos and
    // min turns it into the file's length, so that line is still taken. For "A\nB", 3 bytes long,
    // end is 1, begin becomes 2, end is 3, and begin 4 ends the loop. An empty line would make
    // parse throw.
    for (std::size_t begin = 0; begin < chunk_lines.size();) {
        const std::size_t end = std::min(chunk_lines.find('\n', begin), chunk_lines.size());
        chunks.push_back(nlohmann::ordered_json::parse(chunk_lines.substr(begin, end - begin))["text"]);
        begin = end + 1;
    }
    // With a single chunk the check below would have no seam to join.
    QCOMPARE(chunks.size(), std::size_t{2});
    QVERIFY(vornquist::testing::chunks_join_back(text, chunks));
}

namespace {

// A crawl-mode run through the window over a two-page site (the homepage, which matches no category,
// and an about page), saving into a scratch folder, without images. Start is left to the test.
struct CrawlThroughWindow {
    // The order of the body matters: the routes are registered before the server starts, and the
    // homepage address is asked of the server only after that.
    CrawlThroughWindow() : app(dialogs, real_work(finished)) {
        // The link in this page is the crawl's way to /about; without it there would be just one
        // address to map.
        server.http().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><head><title>Welcome</title></head><body><p>" +
                                     std::string(300, 'x') +
                                     "</p><a href=\"/about\">About us</a></body></html>",
                                 "text/html; charset=utf-8");
        });
        server.http().Get("/about", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(vornquist::testing::filler_page(400, "About"), "text/html; charset=utf-8");
        });
        server.start();
        const AppWidgets& w = app.widgets();
        w.location->setText(text_of(scratch.path().string()));
        QTest::mouseClick(w.images, Qt::LeftButton);
        // The homepage field takes typing only in crawl mode, so the mode is switched before the
        // address is typed.
        QTest::mouseClick(w.crawl, Qt::LeftButton);
        QTest::keyClicks(w.home_entry, text_of(server.url("/")));
    }

    // Members are constructed in this order and destroyed in reverse. app has to stay last: its
    // initialiser uses dialogs and finished, and it must go away while the server and the folder
    // still exist.
    LoopbackServer server;
    ScratchFolder scratch;
    ScriptedDialogs dialogs;
    std::shared_ptr<FinishedRuns> finished = std::make_shared<FinishedRuns>();
    App app;
};

}  // namespace

// One of the two mapped pages is unticked, so the run must count a single page: "[1/1]" for the
// about page and no line for a second one.
void RealRunTest::crawl_run_through_the_selection_dialog() {
    CrawlThroughWindow run;
    // The names bind to the members by position, so adding or reordering members of
    // CrawlThroughWindow means changing this list in each test that has it.
    auto& [server, scratch, dialogs, finished, app] = run;
    const AppWidgets& w = app.widgets();

    // When the map arrives: untick the homepage (the one address of "Other") and confirm.
    QStringList listed;
    // Taken while the dialog is up, to show that scraping waits for the choice.
    QString console_at_dialog;
    // The first call usually finds no dialog and polls on. The callbacks refer to locals of this
    // function, so they must have run before it returns.
    QTimer::singleShot(0, [&] {
        when_dialog_opens(app, [&](QDialog* dialog) {
            console_at_dialog = w.console->toPlainText();
            // Category boxes and address boxes are both QCheckBox, so listed receives both kinds,
            // in the order findChildren returns them.
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
                listed << box->text();
                if (box->text() == text_of(server.url("/"))) {
                    // Clicks near the left edge, where the tick mark is. QCheckBox reacts only
                    // over its mark and label, so the middle of a wide box with a short text can
                    // be a miss.
                    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
                }
            }
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirm")), Qt::LeftButton);
        });
    });

    QTest::mouseClick(w.start_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app.running(), RUN_TIMEOUT_MS);
    QTRY_COMPARE(finished->count.load(), 1);

    QCOMPARE(listed, (QStringList{"📂 Company (1 links)", text_of(server.url("/about")), "📂 Other (1 links)",
                                  text_of(server.url("/"))}));
    QVERIFY(!console_at_dialog.contains(QStringLiteral("PHASE 2")));
    const QStringList lines = console_lines(app);
    QVERIFY(lines.contains(QStringLiteral("[1/1] ") + text_of(server.url("/about"))));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("[2/")));
    const QString folder_name = text_of(folder_text(scratch.path() / "knowledge-project"));
    QCOMPARE(lines.back(), "Completed: Package saved: " + folder_name);
    QCOMPARE(dialogs.of_kind(QStringLiteral("information")).size(), std::size_t{1});
}

// Closing the dialog counts as choosing nothing: the run ends with an error before the scraping
// phase and writes no kb.json.
void RealRunTest::closing_the_selection_dialog_ends_the_run() {
    CrawlThroughWindow run;
    auto& [server, scratch, dialogs, finished, app] = run;

    // The window manager's close control, not the confirm button.
    QTimer::singleShot(0, [&] { when_dialog_opens(app, [](QDialog* dialog) { dialog->close(); }); });

    QTest::mouseClick(app.widgets().start_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app.running(), RUN_TIMEOUT_MS);
    QTRY_COMPARE(finished->count.load(), 1);

    const QStringList lines = console_lines(app);
    QCOMPARE(lines.back(), QStringLiteral("Error: No pages were selected."));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("PHASE 2")));
    QCOMPARE(dialogs.of_kind(QStringLiteral("error")).size(), std::size_t{1});
    QVERIFY(!std::filesystem::exists(scratch.path() / "knowledge-project" / "kb.json"));
}

// The bar is back at rest by the time the run is over, so its states are recorded on the way, by a
// signal and by the dialog handler, and compared afterwards.
void RealRunTest::progress_bar_through_a_crawl_run() {
    CrawlThroughWindow run;
    auto& [server, scratch, dialogs, finished, app] = run;
    const AppWidgets& w = app.widgets();
    QCOMPARE(w.progress_label->text(), QStringLiteral("Idle"));
    QCOMPARE(w.progress_bar->value(), 0);
    // Qt shows a bar whose range is 0 to 0 as busy, so an idle bar needs a maximum above zero.
    QVERIFY(w.progress_bar->maximum() > 0);

    // Every value the bar takes, with the text shown beside it at that moment.
    struct Shown {
        QString text;
        int value;
        int maximum;
    };
    std::vector<Shown> shown;
    // valueChanged is emitted inside setValue, so label and maximum are read as they stand at that
    // instant. The window has to set both before the value, or "Scraping: 1 of 2" would not be
    // recorded together with 1 and 2.
    QObject::connect(w.progress_bar, &QProgressBar::valueChanged, w.progress_bar, [&](int value) {
        shown.push_back({w.progress_label->text(), value, w.progress_bar->maximum()});
    });
    // When the map arrives, mapping has recorded both addresses and the bar is busy; take everything.
    QString text_at_dialog;
    // Neither limit is expected to be -1, so a handler that never ran cannot pass the comparisons
    // with 0.
    int minimum_at_dialog = -1;
    int maximum_at_dialog = -1;
    QTimer::singleShot(0, [&] {
        when_dialog_opens(app, [&](QDialog* dialog) {
            text_at_dialog = w.progress_label->text();
            minimum_at_dialog = w.progress_bar->minimum();
            maximum_at_dialog = w.progress_bar->maximum();
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirm")), Qt::LeftButton);
        });
    });

    QTest::mouseClick(w.start_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app.running(), RUN_TIMEOUT_MS);
    QTRY_COMPARE(finished->count.load(), 1);

    QCOMPARE(text_at_dialog, QStringLiteral("Mapping: 2 of at most 500 addresses"));
    QCOMPARE(minimum_at_dialog, 0);
    QCOMPARE(maximum_at_dialog, 0);
    // The two pages, the about page first (its category comes before "Other").
    const auto was_shown = [&](const QString& text, int value, int maximum) {
        return std::any_of(shown.begin(), shown.end(), [&](const Shown& s) {
            return s.text == text && s.value == value && s.maximum == maximum;
        });
    };
    QVERIFY(was_shown(QStringLiteral("Scraping: 1 of 2"), 1, 2));
    QVERIFY(was_shown(QStringLiteral("Scraping: 2 of 2"), 2, 2));
    // Idle again once the run is over, and the log lines are those of a run without the bar.
    QCOMPARE(w.progress_label->text(), QStringLiteral("Idle"));
    QCOMPARE(w.progress_bar->value(), 0);
    // Value 0 of 1 is an empty bar at rest; a maximum left at 0 would keep it looking busy.
    QCOMPARE(w.progress_bar->maximum(), 1);
    QVERIFY(console_lines(app).contains(QStringLiteral("[2/2] ") + text_of(server.url("/"))));
}

// network is declared first and therefore destroyed last, after the test object and the
// application.
int main(int argc, char** argv) {
    const vornquist::NetworkLibrary network;
    QApplication application(argc, argv);
    RealRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "real_run_test.moc"
