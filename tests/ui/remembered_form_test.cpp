// The form kept between launches: what a second window shows after the first closed, values that no
// longer fit, Reset form, the writing at Start, and "Open folder" after a run.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"
#include "ui/remembered_form.h"

using namespace vornquist;
using vornquist::testing::ScriptedDialogs;

namespace {

// Opens App windows on a settings file and checks what one window leaves for the next. Closing a
// window or starting a run writes the form, and a window opened later on desktop_settings() takes
// it up. The writing has to be waited for with wait_for_remembered_form before the file is read.
// shown_form flattens a window into a list of texts, so that two windows can be compared in one
// step. The workers here fetch nothing: this one does nothing at all, and saving_worker only
// reports a package.
void no_worker(RunRequest, RunChannels) {}

// A run that ends at once with a package.
void saving_worker(RunRequest request, RunChannels channels) {
    // The message carries the request's own folder, the path the test later expects in the console
    // and behind the "Open folder" button.
    channels.events->put(ProgressEvent{EventKind::done, "Package saved: " + request.folder.string()});
}

// Asks the settings object for its path, so that the helpers below work on the very file the
// windows use.
QString settings_file() {
    return desktop_settings()->fileName();
}

// Writes raw bytes past QSettings, so a row can hold text that QSettings itself would not produce.
// It must run before the App is constructed, and mkpath is needed because the configuration folder
// starts out empty.
void write_settings_file(const QByteArray& text) {
    QDir().mkpath(QFileInfo(settings_file()).path());
    QFile file(settings_file());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A file that cannot be opened gives the same empty result as an empty one, so check for content
// before concluding that something is absent from it.
QByteArray settings_text() {
    QFile file(settings_file());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The form as the user sees it, one line a value, for comparing two windows.
QStringList shown_form(const App& app) {
    // Lists are compared by position, so the order must stay the same for both windows. The key
    // and the address list are left out because they are not remembered. A newly remembered value
    // needs an entry here, or these comparisons will not notice it.
    QStringList values{app.location(),
                       app.project(),
                       app.provider(),
                       app.model(),
                       app.endpoint(),
                       app.mode(),
                       app.home(),
                       QString::number(app.images()),
                       QString::number(app.main_content()),
                       QString::number(app.sitemap()),
                       QString::number(app.robots()),
                       QString::number(app.dark_theme()),
                       QString::number(app.widgets().remember_key->isChecked())};
    for (const auto& [name, ticked] : app.formats_ticked()) {
        values << name + QStringLiteral("=") + QString::number(ticked);
    }
    return values;
}

// Opens a window on the desktop's settings file, closes it as the user does, and waits until the form
// is written.
void close_window(App& app) {
    QVERIFY(app.widgets().window->close());
    // Without this wait, a test that reads the file or opens a second window could still meet the
    // old contents.
    app.wait_for_remembered_form();
}

}  // namespace

class RememberedFormTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void second_launch_shows_the_form_as_the_first_left_it();
    void values_that_no_longer_fit_give_the_defaults_data();
    void values_that_no_longer_fit_give_the_defaults();
    void reset_form_brings_back_the_defaults();
    void start_writes_the_form_and_the_package_opens_from_the_window();
};

// QTest calls init before each test function and before each row of a data-driven one, so none
// starts from a file another has left. If there is no file, remove just returns false.
void RememberedFormTest::init() {
    QFile::remove(settings_file());
}

void RememberedFormTest::second_launch_shows_the_form_as_the_first_left_it() {
    // The file of the desktop's place, under the configuration folder the environment names.
    QCOMPARE(settings_file(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vornquist/Vornquist.conf"));

    ScriptedDialogs dialogs;
    QStringList first_form;
    {
        // The enclosing block destroys the first window before the second one is made, as with two
        // launches.
        App app(dialogs, no_worker, desktop_settings());
        const AppWidgets& w = app.widgets();
        const QStringList defaults = shown_form(app);
        w.location->setText(QStringLiteral("/srv/kb, archive"));  // a comma, which the file format quotes
        // A letter outside ASCII, an equals sign, a semicolon and quotes all need care in an INI
        // file, so this name shows that such text survives being written and read.
        w.project->setText(QStringLiteral("fürth = site; \"one\""));
        w.provider->setCurrentIndex(w.provider->findText(QStringLiteral("Ollama")));
        // Setting the index from code does not send the signal of a user's choice, so the handler
        // is called directly. The model and endpoint are set after it, so that the values below
        // are the last ones written.
        app.provider_changed();
        w.model->setText(QStringLiteral("llama3.1:8b"));
        w.endpoint->setText(QStringLiteral("http://127.0.0.1:11434/v1/chat/completions"));
        w.key->setText(QStringLiteral("sk-never-on-disk-7f3a"));
        w.crawl->click();
        w.home_entry->setText(QStringLiteral("https://example.org/start"));
        w.images->setChecked(false);
        w.main_content->setChecked(true);
        w.sitemap->setChecked(true);
        w.robots->setChecked(true);
        w.format_boxes.front()->setChecked(false);
        w.format_boxes.back()->setChecked(true);
        w.format_boxes[3]->setChecked(true);
        w.dark_theme->setChecked(false);
        dialogs.integers = {1};
        dialogs.texts = {QStringLiteral("127.0.0.1:9/only-this-launch")};
        app.add_urls();
        w.window->resize(1111, 700);
        w.window->move(40, 30);
        first_form = shown_form(app);
        // If the changes had not taken hold, the later comparison would only show that two
        // untouched windows look alike.
        QVERIFY(first_form != defaults);
        close_window(app);
    }
    const QByteArray written = settings_text();
    // On a missing or empty file the two searches below would pass without proving anything.
    QVERIFY(!written.isEmpty());
    // Searches the bytes of the whole file, so the key would be found under whatever name it had
    // been stored.
    QVERIFY(!written.contains("sk-never-on-disk"));
    QVERIFY(!written.contains("only-this-launch"));

    App second(dialogs, no_worker, desktop_settings());
    QCOMPARE(shown_form(second), first_form);
    QCOMPARE(second.key(), QString());
    QVERIFY(second.urls().empty());
    // The homepage field being on and the add button off show that the restored crawl mode also
    // reached the widgets that depend on it.
    QVERIFY(second.widgets().home_entry->isEnabled());
    QVERIFY(!second.widgets().add_button->isEnabled());
    QCOMPARE(second.widgets().window->size(), QSize(1111, 700));
}

void RememberedFormTest::values_that_no_longer_fit_give_the_defaults_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");  // "value=shown" pairs

    // Model and endpoint belong to the provider and fall with it, while the project stays: one
    // value that does not fit must not cost the others.
    QTest::newRow("provider no longer offered takes its model and endpoint along")
        << QByteArray("[General]\nprovider=Netscape AI\nmodel=nav-1\nendpoint=http://nav/\nproject=kept\n")
        << QStringList{"provider=None", "model=", "endpoint=", "project=kept"};
    QTest::newRow("offered provider without a model gets its default model")
        << QByteArray("[General]\nprovider=Gemini\n")
        << QStringList{"provider=Gemini", "model=gemini-2.0-flash"};
    // The value 1 is not taken as a boolean, so robots stays off. An unquoted "a, b" is read by
    // QSettings as a list and not as a text, so the default name appears. @Invalid() is how
    // QSettings writes an empty variant. Geometry that cannot be read leaves the width at 980.
    QTest::newRow("values of the wrong type")
        << QByteArray(
               "[General]\nimages=banana\nrobots=1\nproject=a, b\nmode=Sideways\ndark_theme=@Invalid()\n"
               "window_geometry=not a geometry\n")
        << QStringList{"images=1",         "robots=0", "project=knowledge-project",
                       "mode=Custom URLs", "dark=1",   "width=980"};
    // The unknown Fax is passed over and "maybe" leaves Chunks unticked, yet the usable entries
    // beside them still count: Markdown goes on and kb.json goes off.
    QTest::newRow("a format that is gone, and one whose tick is no boolean")
        << QByteArray("[formats]\nFax=true\nChunks=maybe\nMarkdown=true\nkb.json=false\n")
        << QStringList{"kb.json=0", "Markdown=1", "Chunks=0"};
    QTest::newRow("not a settings file at all")
        << QByteArray("\x00\xff\xfe[[[=\n=\n\x01")
        << QStringList{"provider=None", "project=knowledge-project", "kb.json=1"};
}

// Reads back just the values a row names and rebuilds the same "name=value" texts, so one
// comparison covers the row and a failure shows both sides.
void RememberedFormTest::values_that_no_longer_fit_give_the_defaults() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    write_settings_file(file);
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker, desktop_settings());
    QStringList shown;
    for (const QString& pair : expected) {
        // Takes the part before the first equals sign: "provider=None" gives "provider".
        const QString name = pair.section(QLatin1Char('='), 0, 0);
        QString value;
        if (name == QLatin1String("provider")) {
            value = app.provider();
        } else if (name == QLatin1String("model")) {
            value = app.model();
        } else if (name == QLatin1String("endpoint")) {
            value = app.endpoint();
        } else if (name == QLatin1String("project")) {
            value = app.project();
        } else if (name == QLatin1String("mode")) {
            value = app.mode();
        } else if (name == QLatin1String("images")) {
            value = QString::number(app.images());
        } else if (name == QLatin1String("robots")) {
            value = QString::number(app.robots());
        } else if (name == QLatin1String("dark")) {
            value = QString::number(app.dark_theme());
        } else if (name == QLatin1String("width")) {
            value = QString::number(app.widgets().window->width());
        } else {
            // Names that are not form fields are looked up as formats. If no format matches
            // either, value stays empty, so an expected "kb.json=1" would be met by "kb.json=" and
            // fail.
            for (const auto& [format, ticked] : app.formats_ticked()) {
                if (format == name) {
                    value = QString::number(ticked);
                }
            }
        }
        shown << name + QLatin1Char('=') + value;
    }
    QCOMPARE(shown, expected);
    // Nothing was said about it: a stale value is no error.
    QCOMPARE(app.widgets().console->toPlainText(), QString());
    QVERIFY(dialogs.calls.empty());
}

void RememberedFormTest::reset_form_brings_back_the_defaults() {
    ScriptedDialogs dialogs;
    // This window is given no settings object, so what it shows are the built-in defaults.
    App fresh(dialogs, no_worker);
    const QStringList defaults = shown_form(fresh);

    App app(dialogs, no_worker, desktop_settings());
    const AppWidgets& w = app.widgets();
    w.project->setText(QStringLiteral("changed"));
    w.provider->setCurrentIndex(w.provider->findText(QStringLiteral("OpenAI")));
    app.provider_changed();
    w.crawl->click();
    w.home_entry->setText(QStringLiteral("https://example.org/"));
    w.format_boxes[2]->setChecked(true);
    w.dark_theme->setChecked(false);
    w.key->setText(QStringLiteral("sk-typed"));
    dialogs.integers = {1};
    dialogs.texts = {QStringLiteral("https://example.org/a")};
    app.add_urls();

    QCOMPARE(w.reset_form->text(), QStringLiteral("Reset form"));
    w.reset_form->click();
    QCOMPARE(shown_form(app), defaults);
    // The reset has to bring back what custom mode enables as well: adding addresses is on and the
    // homepage field is off.
    QVERIFY(w.add_button->isEnabled());
    QVERIFY(!w.home_entry->isEnabled());
    // The key and the address list are no part of what is remembered, so they stay.
    QCOMPARE(app.key(), QStringLiteral("sk-typed"));
    QCOMPARE(app.urls(), (std::vector<std::string>{"https://example.org/a"}));
}

void RememberedFormTest::start_writes_the_form_and_the_package_opens_from_the_window() {
    QTemporaryDir location;
    ScriptedDialogs dialogs;
    App app(dialogs, saving_worker, desktop_settings());
    const AppWidgets& w = app.widgets();
    QCOMPARE(w.open_folder->text(), QStringLiteral("Open folder"));
    // This window has finished no run yet, so there is no folder to open.
    QVERIFY(!w.open_folder->isEnabled());

    w.location->setText(location.path());
    w.project->setText(QStringLiteral("started"));
    dialogs.integers = {1};
    // The address is never requested, because saving_worker ends the run without looking at it.
    dialogs.texts = {QStringLiteral("http://127.0.0.1:9/")};
    app.add_urls();
    app.start();
    // Written when the run starts, not only when the window closes.
    app.wait_for_remembered_form();
    // Reads the file through a separate settings object opened by path, so the values must really
    // be on disk and not just in the window's memory.
    QSettings written(settings_file(), QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("project")).toString(), QStringLiteral("started"));
    QCOMPARE(written.value(QStringLiteral("location")).toString(), location.path());

    QTRY_VERIFY(!app.running());
    const QString folder = QDir::toNativeSeparators(location.path() + QStringLiteral("/started"));
    QVERIFY(w.console->toPlainText().endsWith(QStringLiteral("Completed: Package saved: ") + folder));
    QVERIFY(w.open_folder->isEnabled());
    // The folder of the package, whatever the form says now.
    w.project->setText(QStringLiteral("another"));
    w.open_folder->click();
    // The scripted dialogs record the request to open a folder under this kind, with the path as
    // its text.
    const std::vector<testing::DialogCall> opened = dialogs.of_kind(QStringLiteral("open folder"));
    QCOMPARE(opened.size(), std::size_t{1});
    QCOMPARE(opened.front().text, folder);

    // No file manager to start: the console says so.
    dialogs.folder_opens = false;
    w.open_folder->click();
    QVERIFY(w.console->toPlainText().endsWith(QStringLiteral("The folder could not be opened: ") + folder));
}

int main(int argc, char** argv) {
    // The settings live in a configuration folder of this test's own, named before Qt looks for it.
    QTemporaryDir config_home;
    // config_home is declared before the application and so is removed after it, when nothing is
    // left that could write there.
    qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
    QApplication application(argc, argv);
    // By default Qt ends the event loop once the last window has closed. The tests close windows
    // and still go on to open others and wait on events.
    QApplication::setQuitOnLastWindowClosed(false);
    RememberedFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "remembered_form_test.moc"
