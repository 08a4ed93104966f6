// The remembered API key against a real keyring (GNOME Keyring's Secret Service in a D-Bus session of
// the test's own) and against none at all; keyring_session.sh makes either, in a scratch home.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"
#include "ui/keyring.h"
#include "ui/remembered_form.h"

using namespace vornquist;
using vornquist::testing::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

const std::string CLI = VORNQUIST_CLI_PATH;
const QString OPENAI_KEY = QStringLiteral("sk-openai-3c9d1e55");
const QString CLAUDE_KEY = QStringLiteral("sk-ant-77b2f0a1");
// The keyring is another process, reached over D-Bus: on a busy machine its answers can take a while.
constexpr int KEYRING_WAIT_MS = 30000;

void no_worker(RunRequest, RunChannels) {}

void pick_provider(App& app, const QString& name) {
    QComboBox* list = app.widgets().provider;
    list->setCurrentIndex(list->findText(name));
    app.provider_changed();
}

KeyringAnswer entry(const char* provider) {
    return read_from_keyring_now(provider);
}

void close_window(App& app) {
    QVERIFY(app.widgets().window->close());
    app.wait_for_remembered_form();
}

// A site of one page and an OpenAI-compatible provider that keeps the key it was sent and fails, so
// that the run ends quickly with the page's own text.
class ProviderSite {
public:
    ProviderSite() {
        server_.http().Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(testing::filler_page(400, "Key page"), "text/html; charset=utf-8");
        });
        server_.http().Post(
            "/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
                const std::lock_guard lock(mutex_);
                authorizations_.push_back(request.get_header_value("Authorization"));
                response.status = 500;
                response.set_content(R"({"error":{"message":"model overloaded"}})", "application/json");
            });
        server_.start();
    }

    // vornquist-cli with --keyring and no other key, for OpenAI against this provider.
    testing::ChildResult run_cli(const fs::path& folder) {
        return testing::run_child(CLI,
                                  {"--keyring", "--url", server_.url("/page"), "--provider", "OpenAI",
                                   "--endpoint", server_.url("/v1/chat/completions"), "--no-images",
                                   "--folder", folder.string(), "--project", "package"},
                                  folder, {{"VORNQUIST_API_KEY", ""}});
    }

    std::vector<std::string> authorizations() {
        const std::lock_guard lock(mutex_);
        return authorizations_;
    }

private:
    testing::LoopbackServer server_;
    std::mutex mutex_;
    std::vector<std::string> authorizations_;
};

// Every file under the scratch home (settings, keyring files) and under `folder` that holds `text`.
QStringList files_holding(const QString& text, const fs::path& folder) {
    QStringList holding;
    for (const fs::path& root : {fs::path(qEnvironmentVariable("HOME").toStdString()), folder}) {
        for (const auto& file : fs::recursive_directory_iterator(root)) {
            if (file.is_regular_file() &&
                testing::read_file(file.path()).find(text.toStdString()) != std::string::npos) {
                holding << QString::fromStdString(file.path().string());
            }
        }
    }
    return holding;
}

}  // namespace

class KeyringTest : public QObject {
    Q_OBJECT

private slots:
    void store_fill_and_forget();
    void no_keyring_keeps_the_key_in_the_form_only();
};

void KeyringTest::store_fill_and_forget() {
    QCOMPARE(entry("OpenAI").outcome, KeyringAnswer::Outcome::not_found);
    testing::ScratchFolder projects;
    ScriptedDialogs dialogs;
    {
        App app(dialogs, no_worker, desktop_settings());
        const AppWidgets& w = app.widgets();
        QCOMPARE(w.remember_key->text(), QStringLiteral("Remember the API key"));
        QVERIFY(!w.remember_key->isChecked());

        pick_provider(app, QStringLiteral("OpenAI"));
        w.key->setText(OPENAI_KEY);
        w.remember_key->click();
        QTRY_COMPARE_WITH_TIMEOUT(entry("OpenAI").key, OPENAI_KEY, KEYRING_WAIT_MS);

        // A provider without an entry shows no key, rather than the last provider's; a key typed for it
        // is stored once its editing ends.
        pick_provider(app, QStringLiteral("Claude"));
        QTRY_COMPARE_WITH_TIMEOUT(app.key(), QString(), KEYRING_WAIT_MS);
        w.key->setText(CLAUDE_KEY);
        w.key->setFocus();
        QTest::keyClick(w.key, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(entry("Claude").key, CLAUDE_KEY, KEYRING_WAIT_MS);
        QCOMPARE(entry("OpenAI").key, OPENAI_KEY);

        pick_provider(app, QStringLiteral("OpenAI"));
        QTRY_COMPARE_WITH_TIMEOUT(app.key(), OPENAI_KEY, KEYRING_WAIT_MS);
        close_window(app);
    }

    ProviderSite site;
    {
        // The next launch fills in the key of the remembered provider from the keyring.
        App second(dialogs, no_worker, desktop_settings());
        QVERIFY(second.widgets().remember_key->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(second.key(), OPENAI_KEY, KEYRING_WAIT_MS);

        // The command line reads the same entry.
        const testing::ChildResult run = site.run_cli(projects.path());
        QCOMPARE(run.status, 0);
        QCOMPARE(site.authorizations().front(), "Bearer " + OPENAI_KEY.toStdString());

        // Unticking forgets every provider's key; the one typed stays in the form.
        second.widgets().remember_key->click();
        QTRY_COMPARE_WITH_TIMEOUT(entry("OpenAI").outcome, KeyringAnswer::Outcome::not_found,
                                  KEYRING_WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(entry("Claude").outcome, KeyringAnswer::Outcome::not_found,
                                  KEYRING_WAIT_MS);
        QCOMPARE(second.key(), OPENAI_KEY);
        close_window(second);
    }
    const testing::ChildResult without = site.run_cli(projects.path());
    QCOMPARE(without.status, 1);
    QCOMPARE(without.error, std::string("Enter the API key for the selected provider.\n"));

    QCOMPARE(files_holding(OPENAI_KEY, projects.path()), QStringList());
    QCOMPARE(files_holding(CLAUDE_KEY, projects.path()), QStringList());
}

void KeyringTest::no_keyring_keeps_the_key_in_the_form_only() {
    testing::ScratchFolder projects;
    ScriptedDialogs dialogs;
    const QString not_remembered =
        QStringLiteral("The API key was not remembered: no keyring is available (");
    {
        App app(dialogs, no_worker, desktop_settings());
        const AppWidgets& w = app.widgets();
        pick_provider(app, QStringLiteral("OpenAI"));
        w.key->setText(OPENAI_KEY);
        w.remember_key->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.console->toPlainText().startsWith(not_remembered), KEYRING_WAIT_MS);
        const QString line = w.console->toPlainText();
        QVERIFY2(line.endsWith(QStringLiteral(").")) && !line.contains(QLatin1Char('\n')), qPrintable(line));
        QVERIFY(line.size() > not_remembered.size() + 2);  // the keyring's reason, in the brackets
        QCOMPARE(app.key(), OPENAI_KEY);
        QVERIFY(w.remember_key->isChecked());
        close_window(app);
    }
    {
        App second(dialogs, no_worker, desktop_settings());
        QVERIFY(second.widgets().remember_key->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(second.widgets().console->toPlainText().startsWith(QStringLiteral(
                                     "The remembered API key could not be read: no keyring is available (")),
                                 KEYRING_WAIT_MS);
        QCOMPARE(second.key(), QString());
        close_window(second);
    }
    ProviderSite site;
    const testing::ChildResult run = site.run_cli(projects.path());
    QCOMPARE(run.status, 1);
    QVERIFY2(run.error.starts_with("vornquist-cli: --keyring: the keyring could not be read: "),
             run.error.c_str());
    QVERIFY(site.authorizations().empty());

    QCOMPARE(files_holding(OPENAI_KEY, projects.path()), QStringList());
}

int main(int argc, char** argv) {
    // The test writes settings and keyring entries: only in the scratch home that keyring_session.sh
    // makes.
    if (qEnvironmentVariable("VORNQUIST_SCRATCH_HOME").isEmpty() ||
        qEnvironmentVariable("VORNQUIST_SCRATCH_HOME") != qEnvironmentVariable("HOME")) {
        std::fputs("test_keyring: run it through keyring_session.sh\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    KeyringTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "keyring_test.moc"
