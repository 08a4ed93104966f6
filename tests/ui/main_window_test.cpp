// The main window: its start-up state, the provider defaults, the source modes, address entry, the
// folder chooser and the two colour themes.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QTest>

#include "core/constants.h"
#include "core/providers.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"

using namespace vornquist;
using vornquist::testing::ScriptedDialogs;

namespace {

void no_worker(RunRequest, RunChannels) {}

// Picks `name` in the provider list the way a user does: open the list, choose the entry, press Enter.
void pick_provider(App& app, const QString& name) {
    QComboBox* list = app.widgets().provider;
    list->showPopup();
    QAbstractItemView* view = list->view();
    view->setCurrentIndex(list->model()->index(list->findText(name), 0));
    QTest::keyClick(view, Qt::Key_Return);
}

QColor colour_at(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point);
}

// The contrast ratio of two colours as accessibility guidelines define it, from 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double first = luminance(a) + 0.05;
    const double second = luminance(b) + 0.05;
    return std::max(first, second) / std::min(first, second);
}

// How well the edge of an unticked indicator stands out: the best contrast that any of its pixels
// has against both the background around it and the indicator's fill.
double indicator_edge_contrast(QAbstractButton* button, const QColor& background, const QColor& fill) {
    QStyleOptionButton option;
    option.initFrom(button);
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    const QRect indicator = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
    const QImage image = button->grab().toImage();
    double best = 1;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
        for (int x = indicator.left(); x <= indicator.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            best = std::max(best, std::min(contrast(pixel, background), contrast(pixel, fill)));
        }
    }
    return best;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void start_up_state();
    void layout_texts_and_fonts();
    void provider_defaults_table();
    void provider_defaults_are_applied_on_every_pick();
    void mode_switch_keeps_addresses_and_homepage();
    void add_urls_cases_data();
    void add_urls_cases();
    void add_urls_across_uses();
    void browse_replaces_location_unless_cancelled();
    void themes_colour_every_widget();
};

void MainWindowTest::start_up_state() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const AppWidgets& w = app.widgets();

    QCOMPARE(w.window->windowTitle(), QStringLiteral("Vornquist"));
    QCOMPARE(w.window->size(), QSize(980, 620));
    QCOMPARE(w.window->minimumSize(), QSize(850, 550));
    QVERIFY(w.window->isVisible());

    QCOMPARE(app.location(), QDir::homePath() + QStringLiteral("/Documents"));
    QCOMPARE(app.project(), QStringLiteral("knowledge-project"));
    QCOMPARE(app.provider(), QStringLiteral("None"));
    QCOMPARE(app.key(), QString());
    QCOMPARE(app.model(), QString());
    QCOMPARE(app.endpoint(), QString());
    QVERIFY(app.images());
    QVERIFY(!app.main_content());
    QCOMPARE(app.mode(), QStringLiteral("Custom URLs"));
    QCOMPARE(app.home(), QString());
    QVERIFY(app.dark_theme());
    const std::vector<std::pair<QString, bool>> formats = app.formats_ticked();
    QCOMPARE(formats.size(), FORMATS.size());
    for (std::size_t i = 0; i < FORMATS.size(); ++i) {
        QCOMPARE(formats[i].first, QString::fromUtf8(FORMATS[i].data(), FORMATS[i].size()));
        QCOMPARE(formats[i].second, i == 0);
    }

    QStringList providers;
    for (int i = 0; i < w.provider->count(); ++i) {
        providers << w.provider->itemText(i);
    }
    QStringList expected_providers;
    for (const std::string_view name : PROVIDERS) {
        expected_providers << QString::fromUtf8(name.data(), name.size());
    }
    QCOMPARE(providers, expected_providers);
    QVERIFY(!w.provider->isEditable());

    QCOMPARE(w.key->echoMode(), QLineEdit::Password);
    QStyleOptionFrame option;
    option.initFrom(w.key);
    QCOMPARE(w.key->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, w.key), 0x2022);

    QVERIFY(w.custom_urls->isChecked());
    QVERIFY(!w.crawl->isChecked());
    QVERIFY(w.add_button->isEnabled());
    QVERIFY(!w.home_entry->isEnabled());
    QCOMPARE(w.url_label->text(), QStringLiteral("No URLs added"));
    QVERIFY(w.start_btn->isEnabled());
    QVERIFY(!w.stop_btn->isEnabled());
    QCOMPARE(w.console->toPlainText(), QString());
    QVERIFY(w.console->isReadOnly());
    QCOMPARE(w.console->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(w.console->frameShape(), QFrame::NoFrame);

    QVERIFY(app.urls().empty());
    QVERIFY(!app.running());
    QVERIFY(!app.stop_signal().is_set());
    QVERIFY(!app.events().try_take());
    QVERIFY(!app.answers().try_take());
    QVERIFY(!app.selection_dialog());

    // The flat built-in style is in force for the whole application, under the theme's style sheet.
    QVERIFY(!qApp->styleSheet().isEmpty());
    qApp->setStyleSheet(QString());
    auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    QVERIFY(style);
    QCOMPARE(style->baseStyle()->name(), QStringLiteral("fusion"));
    app.apply_theme();

    // The event pump runs by itself, first after 100 ms and again after every drain.
    app.events().put(ProgressEvent{EventKind::log, std::string("first")});
    QTRY_COMPARE(w.console->toPlainText(), QStringLiteral("first"));
    app.events().put(ProgressEvent{EventKind::log, std::string("second")});
    QTRY_COMPARE(w.console->toPlainText(), QStringLiteral("first\nsecond"));
}

void MainWindowTest::layout_texts_and_fonts() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const AppWidgets& w = app.widgets();

    QCOMPARE(w.header->text(), QStringLiteral("Vornquist"));
    QCOMPARE(w.dark_theme->text(), QStringLiteral("Dark Mode"));
    QCOMPARE(w.project_frame->title(), QStringLiteral("1. Project and AI options"));
    QCOMPARE(w.source_frame->title(), QStringLiteral("2. Source"));
    QCOMPARE(w.output_frame->title(), QStringLiteral("3. Output files"));
    QCOMPARE(w.browse->text(), QStringLiteral("Browse…"));
    QCOMPARE(w.images->text(), QStringLiteral("Download relevant product images"));
    QCOMPARE(w.main_content->text(), QStringLiteral("Main content only"));
    // On the row of the images box, at its right, inside the frame.
    const QRect images = QRect(w.images->mapTo(w.window, QPoint()), w.images->size());
    const QRect main_content = QRect(w.main_content->mapTo(w.window, QPoint()), w.main_content->size());
    QCOMPARE(main_content.center().y(), images.center().y());
    QVERIFY(main_content.left() > images.right());
    QVERIFY(w.main_content->width() >= w.main_content->sizeHint().width());
    QVERIFY(w.project_frame->geometry().contains(
        QRect(w.main_content->mapTo(w.project_frame->parentWidget(), QPoint()), w.main_content->size())));
    QCOMPARE(w.custom_urls->text(), QStringLiteral("Custom URLs"));
    QCOMPARE(w.crawl->text(), QStringLiteral("Crawl Entire Website"));
    QCOMPARE(w.add_button->text(), QStringLiteral("Add URLs…"));
    // The site's own files for crawlers: one row under the homepage, both boxes shown whole.
    QCOMPARE(w.sitemap->text(), QStringLiteral("Use the site's sitemap"));
    QCOMPARE(w.robots->text(), QStringLiteral("Respect robots.txt"));
    QVERIFY(!w.sitemap->isChecked() && !w.robots->isChecked());
    for (QCheckBox* box : {w.sitemap, w.robots}) {
        const QRect shown(box->mapTo(w.source_frame, QPoint()), box->size());
        QVERIFY(w.source_frame->rect().contains(shown));
        QVERIFY(box->width() >= box->sizeHint().width());
        QVERIFY(shown.top() > w.home_entry->mapTo(w.source_frame, QPoint()).y());
    }
    QCOMPARE(w.robots->mapTo(w.window, QPoint()).y(), w.sitemap->mapTo(w.window, QPoint()).y());
    QCOMPARE(w.start_btn->text(), QStringLiteral("▶ Start"));
    QCOMPARE(w.stop_btn->text(), QStringLiteral("🛑 Stop Processing"));
    QCOMPARE(w.open_folder->text(), QStringLiteral("Open folder"));
    QVERIFY(!w.open_folder->isEnabled());  // no package yet
    QCOMPARE(w.reset_form->text(), QStringLiteral("Reset form"));
    // Beside the key, on its row, shown whole and off until ticked.
    QCOMPARE(w.remember_key->text(), QStringLiteral("Remember the API key"));
    QVERIFY(!w.remember_key->isChecked());
    const QRect key = QRect(w.key->mapTo(w.window, QPoint()), w.key->size());
    const QRect remember = QRect(w.remember_key->mapTo(w.window, QPoint()), w.remember_key->size());
    QCOMPARE(remember.center().y(), key.center().y());
    QVERIFY(remember.left() > key.right());
    QVERIFY(w.remember_key->width() >= w.remember_key->sizeHint().width());
    QStringList labels;
    for (QLabel* label : w.project_frame->findChildren<QLabel*>()) {
        labels << label->text();
    }
    QCOMPARE(labels,
             (QStringList{"Save location", "Project folder", "AI provider", "API key", "Model", "Endpoint"}));
    // The "&" of "Q&A dataset" is shown, not taken as a shortcut mark; the chunks' box names their file's
    // kind.
    QCOMPARE(w.format_boxes[FORMATS.size() - 2]->text(), QStringLiteral("Q&&A dataset"));
    QCOMPARE(w.format_boxes.back()->text(), QStringLiteral("Chunks (JSONL)"));

    // The output boxes: three to a row, in FORMATS order.
    for (std::size_t i = 1; i < w.format_boxes.size(); ++i) {
        const QPoint previous = w.format_boxes[i - 1]->mapTo(w.window, QPoint());
        const QPoint here = w.format_boxes[i]->mapTo(w.window, QPoint());
        if (i % 3 == 0) {
            QVERIFY(here.y() > previous.y());
        } else {
            QCOMPARE(here.y(), previous.y());
            QVERIFY(here.x() > previous.x());
        }
    }
    // The two columns share the width, but for the few pixels that the row of check boxes needs at the
    // default width; the console takes the height that is left.
    QVERIFY(w.project_frame->width() - w.source_frame->width() <= 20);
    QVERIFY(w.project_frame->width() >= w.source_frame->width());
    w.window->resize(1100, 620);
    QTRY_VERIFY(qAbs(w.project_frame->width() - w.source_frame->width()) <= 1);
    w.window->resize(980, 620);
    QTRY_COMPARE(w.window->width(), 980);
    QVERIFY(w.console_frame->height() > 6 * w.console->fontMetrics().lineSpacing());
    QVERIFY(w.start_btn->mapTo(w.window, QPoint()).x() < w.stop_btn->mapTo(w.window, QPoint()).x());

    // "Segoe UI" stands for an installed sans-serif font; only the header and the captions set a font.
    const QFont header = w.header->font();
    QCOMPARE(header.family(), QStringLiteral("Segoe UI"));
    QCOMPARE(header.pointSize(), 16);
    QVERIFY(header.bold());
    QCOMPARE(QFontInfo(header).family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(w.project_frame->font().pointSize(), 9);
    QVERIFY(w.project_frame->font().bold());
    QVERIFY(!w.location->font().bold());
    QCOMPARE(w.location->font(), QApplication::font());
}

void MainWindowTest::provider_defaults_table() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    QCOMPARE(PROVIDER_TABLE.size(), PROVIDERS.size() - 1);
    for (std::size_t i = 1; i < PROVIDERS.size(); ++i) {
        QCOMPARE(PROVIDER_TABLE[i - 1].name, PROVIDERS[i]);
    }
    struct Case {
        const char* provider;
        const char* model;
        const char* endpoint;
    };
    const Case cases[] = {
        {"OpenAI", "gpt-4o-mini", "https://api.openai.com/v1/chat/completions"},
        {"Gemini", "gemini-2.0-flash", ""},
        {"Claude", "claude-3-5-sonnet-latest", "https://api.anthropic.com/v1/messages"},
        {"OpenRouter", "openai/gpt-4o-mini", "https://openrouter.ai/api/v1/chat/completions"},
        {"Groq", "llama-3.3-70b-versatile", "https://api.groq.com/openai/v1/chat/completions"},
        {"Mistral", "mistral-small-latest", "https://api.mistral.ai/v1/chat/completions"},
        {"Cohere", "command-r", "https://api.cohere.com/v2/chat"},
        {"DeepSeek", "deepseek-chat", "https://api.deepseek.com/chat/completions"},
        {"xAI", "grok-2-latest", "https://api.x.ai/v1/chat/completions"},
        {"Azure OpenAI", "your-deployment-name", "https://YOUR-RESOURCE-NAME.openai.azure.com"},
        {"Ollama", "llama3.2", "http://localhost:11434/api/chat"},
        {"LM Studio", "local-model", "http://localhost:1234/v1/chat/completions"},
        {"Custom OpenAI-compatible API", "your-model-name",
         "https://your-api-host.example/v1/chat/completions"},
        {"None", "", ""},
    };
    for (const Case& c : cases) {
        pick_provider(app, QString::fromUtf8(c.provider));
        QCOMPARE(app.provider(), QString::fromUtf8(c.provider));
        QCOMPARE(app.model(), QString::fromUtf8(c.model));
        QCOMPARE(app.endpoint(), QString::fromUtf8(c.endpoint));
    }
}

void MainWindowTest::provider_defaults_are_applied_on_every_pick() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const AppWidgets& w = app.widgets();

    pick_provider(app, QStringLiteral("Ollama"));
    QCOMPARE(app.model(), QStringLiteral("llama3.2"));
    QCOMPARE(app.endpoint(), QStringLiteral("http://localhost:11434/api/chat"));

    // Hand-typed values give way when the same provider is picked again.
    w.model->selectAll();
    QTest::keyClicks(w.model, QStringLiteral("my-model"));
    w.endpoint->setText(QStringLiteral("http://127.0.0.1:9/x"));
    QCOMPARE(app.model(), QStringLiteral("my-model"));
    pick_provider(app, QStringLiteral("Ollama"));
    QCOMPARE(app.model(), QStringLiteral("llama3.2"));
    QCOMPARE(app.endpoint(), QStringLiteral("http://localhost:11434/api/chat"));

    pick_provider(app, QStringLiteral("None"));
    QCOMPARE(app.model(), QString());
    QCOMPARE(app.endpoint(), QString());

    pick_provider(app, QStringLiteral("Gemini"));
    QCOMPARE(app.model(), QStringLiteral("gemini-2.0-flash"));
    QCOMPARE(app.endpoint(), QString());

    // Changing the list without a pick by the user (as a program would) leaves the fields alone.
    w.provider->setCurrentIndex(w.provider->findText(QStringLiteral("OpenAI")));
    QCOMPARE(app.model(), QStringLiteral("gemini-2.0-flash"));
}

void MainWindowTest::mode_switch_keeps_addresses_and_homepage() {
    ScriptedDialogs dialogs;
    dialogs.integers = {1};
    dialogs.texts = {QStringLiteral("example.test")};
    App app(dialogs, no_worker);
    const AppWidgets& w = app.widgets();
    app.add_urls();

    QTest::mouseClick(w.crawl, Qt::LeftButton);
    QCOMPARE(app.mode(), QStringLiteral("Crawl Entire Website"));
    QVERIFY(!w.add_button->isEnabled());
    QVERIFY(w.home_entry->isEnabled());
    QVERIFY(w.sitemap->isEnabled());
    QTest::keyClicks(w.home_entry, QStringLiteral("https://home.test/"));
    QCOMPARE(app.home(), QStringLiteral("https://home.test/"));

    QTest::mouseClick(w.custom_urls, Qt::LeftButton);
    QCOMPARE(app.mode(), QStringLiteral("Custom URLs"));
    QVERIFY(w.add_button->isEnabled());
    QVERIFY(!w.home_entry->isEnabled());
    QVERIFY(!w.sitemap->isEnabled());
    QVERIFY(w.robots->isEnabled());
    QCOMPARE(app.home(), QStringLiteral("https://home.test/"));
    QCOMPARE(app.urls(), std::vector<std::string>{"https://example.test"});
    QCOMPARE(w.url_label->text(), QStringLiteral("1 URL(s) ready"));
}

void MainWindowTest::add_urls_cases_data() {
    QTest::addColumn<QList<int>>("count");  // empty: the count prompt is cancelled
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("cancel_at");  // answer number (from 1) that is cancelled; 0 for none
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("prompts");  // address prompts asked

    QTest::newRow("schemes") << QList<int>{4}
                             << QStringList{"example.com", "http://a.test/x", "https://b.test",
                                            "HTTP://C.TEST"}
                             << 0
                             << QStringList{"https://example.com", "http://a.test/x", "https://b.test",
                                            "https://HTTP://C.TEST"}
                             << 4;
    QTest::newRow("leading blank kept")
        << QList<int>{1} << QStringList{" example.com"} << 0 << QStringList{"https:// example.com"} << 1;
    QTest::newRow("repeats removed") << QList<int>{3} << QStringList{"a.test", "https://a.test", "b.test"}
                                     << 0 << QStringList{"https://a.test", "https://b.test"} << 3;
    QTest::newRow("empty answer ends asking")
        << QList<int>{3} << QStringList{"a.test", ""} << 0 << QStringList{"https://a.test"} << 2;
    QTest::newRow("empty first answer") << QList<int>{5} << QStringList{""} << 0 << QStringList{} << 1;
    QTest::newRow("cancelled answer ends asking")
        << QList<int>{3} << QStringList{"a.test", "b.test"} << 2 << QStringList{"https://a.test"} << 2;
    QTest::newRow("cancelled count") << QList<int>{} << QStringList{} << 0 << QStringList{} << 0;
}

void MainWindowTest::add_urls_cases() {
    QFETCH(QList<int>, count);
    QFETCH(QStringList, answers);
    QFETCH(int, cancel_at);
    QFETCH(QStringList, expected);
    QFETCH(int, prompts);

    ScriptedDialogs dialogs;
    dialogs.integers.push_back(count.isEmpty() ? std::nullopt : std::optional<int>(count.front()));
    for (int i = 0; i < answers.size(); ++i) {
        dialogs.texts.push_back(i + 1 == cancel_at ? std::nullopt : std::optional<QString>(answers[i]));
    }
    App app(dialogs, no_worker);
    app.add_urls();

    std::vector<std::string> wanted;
    for (const QString& url : expected) {
        wanted.push_back(url.toStdString());
    }
    QCOMPARE(app.urls(), wanted);
    QCOMPARE(app.widgets().url_label->text(), QStringLiteral("%1 URL(s) ready").arg(expected.size()));

    const auto integer_calls = dialogs.of_kind(QStringLiteral("integer"));
    QCOMPARE(integer_calls.size(), std::size_t{1});
    QCOMPARE(integer_calls[0].title, QStringLiteral("Vornquist"));
    QCOMPARE(integer_calls[0].text, QStringLiteral("How many URLs?"));
    QCOMPARE(integer_calls[0].minimum, 1);
    QCOMPARE(integer_calls[0].maximum, 1000);
    QCOMPARE(integer_calls[0].owner, app.widgets().window);
    const auto text_calls = dialogs.of_kind(QStringLiteral("text"));
    QCOMPARE(static_cast<int>(text_calls.size()), prompts);
    for (int n = 1; n <= prompts; ++n) {
        QCOMPARE(text_calls[n - 1].title, QStringLiteral("Vornquist"));
        QCOMPARE(text_calls[n - 1].text, QStringLiteral("URL %1 of %2").arg(n).arg(count.front()));
        QCOMPARE(text_calls[n - 1].owner, app.widgets().window);
    }
}

void MainWindowTest::add_urls_across_uses() {
    ScriptedDialogs dialogs;
    dialogs.integers = {3, 3};
    dialogs.texts = {QStringLiteral("a.test"),         QStringLiteral("b.test"), QStringLiteral("c.test"),
                     QStringLiteral("https://b.test"), QStringLiteral("d.test"), QStringLiteral("e.test")};
    App app(dialogs, no_worker);
    app.add_urls();
    QCOMPARE(app.widgets().url_label->text(), QStringLiteral("3 URL(s) ready"));
    app.add_urls();
    const std::vector<std::string> expected{"https://a.test", "https://b.test", "https://c.test",
                                            "https://d.test", "https://e.test"};
    QCOMPARE(app.urls(), expected);
    QCOMPARE(app.widgets().url_label->text(), QStringLiteral("5 URL(s) ready"));

    // A cancelled count adds nothing and still counts what is there.
    app.add_urls();
    QCOMPARE(app.urls(), expected);
    QCOMPARE(app.widgets().url_label->text(), QStringLiteral("5 URL(s) ready"));
}

void MainWindowTest::browse_replaces_location_unless_cancelled() {
    ScriptedDialogs dialogs;
    dialogs.folders = {QStringLiteral("/srv/knowledge"), QString()};
    App app(dialogs, no_worker);
    const QString start = app.location();

    QTest::mouseClick(app.widgets().browse, Qt::LeftButton);
    QCOMPARE(app.location(), QStringLiteral("/srv/knowledge"));
    QCOMPARE(app.widgets().location->text(), QStringLiteral("/srv/knowledge"));
    app.browse();
    QCOMPARE(app.location(), QStringLiteral("/srv/knowledge"));

    const auto calls = dialogs.of_kind(QStringLiteral("folder"));
    QCOMPARE(calls.size(), std::size_t{2});
    QCOMPARE(calls[0].text, start);
    QCOMPARE(calls[1].text, QStringLiteral("/srv/knowledge"));
    QCOMPARE(calls[0].owner, app.widgets().window);
}

void MainWindowTest::themes_colour_every_widget() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const AppWidgets& w = app.widgets();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));

    struct Colours {
        const char* base_bg;
        const char* input_bg;
        const char* btn_bg;
        const char* btn_active;
        const char* fg;
    };
    const Colours dark{"#18181b", "#09090b", "#27272a", "#3f3f46", "#d4d4d8"};
    const Colours light{"#f4f4f5", "#ffffff", "#e4e4e7", "#d4d4d8", "#18181b"};

    const auto check = [&](const Colours& c) {
        QCOMPARE(colour_at(w.main_bg, QPoint(3, 3)), QColor(c.base_bg));
        QCOMPARE(colour_at(w.console_frame, QPoint(0, 0)), QColor(c.base_bg));
        QCOMPARE(colour_at(w.console, QPoint(w.console->width() - 3, w.console->height() - 3)),
                 QColor(c.input_bg));
        QCOMPARE(colour_at(w.location, QPoint(1, 1)), QColor(c.input_bg));
        QCOMPARE(colour_at(w.provider, QPoint(1, 1)), QColor(c.input_bg));
        QCOMPARE(colour_at(w.provider, QPoint(w.provider->width() - 2, 1)), QColor(c.btn_bg));
        QCOMPARE(colour_at(w.stop_btn, QPoint(1, 1)), QColor(c.btn_bg));
        QCOMPARE(colour_at(w.images, QPoint(w.images->width() - 1, 1)), QColor(c.base_bg));
        QCOMPARE(colour_at(w.project_frame, QPoint(w.project_frame->width() - 2, 2)), QColor(c.base_bg));
        QCOMPARE(w.console->palette().color(QPalette::Text), QColor(c.fg));
        QCOMPARE(w.location->palette().color(QPalette::Text), QColor(c.fg));
        QCOMPARE(w.url_label->palette().color(QPalette::WindowText), QColor(c.fg));
        QCOMPARE(w.images->palette().color(QPalette::WindowText), QColor(c.fg));
        QCOMPARE(w.start_btn->palette().color(QPalette::ButtonText), QColor(c.fg));

        // Unticked boxes and radio buttons show an edge a person can see (3:1, as for any control).
        QAbstractButton* unticked[] = {w.format_boxes[1], w.crawl};
        for (QAbstractButton* button : unticked) {
            QVERIFY(!button->isChecked());
            const double edge = indicator_edge_contrast(button, QColor(c.base_bg), QColor(c.input_bg));
            QVERIFY2(edge >= 3, qPrintable(button->text() + QStringLiteral(": %1").arg(edge)));
        }

        // A button under the pointer takes the active colour.
        QTest::mouseMove(w.start_btn, QPoint(5, 5));
        QTRY_COMPARE(colour_at(w.start_btn, QPoint(1, 1)), QColor(c.btn_active));
        QTest::mouseMove(w.console, QPoint(5, 5));
        QTRY_COMPARE(colour_at(w.start_btn, QPoint(1, 1)), QColor(c.btn_bg));
    };

    check(dark);
    QTest::mouseClick(w.dark_theme, Qt::LeftButton);
    QVERIFY(!app.dark_theme());
    check(light);
    QTest::mouseClick(w.dark_theme, Qt::LeftButton);
    QVERIFY(app.dark_theme());
    check(dark);
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
