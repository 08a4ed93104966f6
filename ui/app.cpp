/*
 * Builds the main window out of Qt widgets and keeps three things in step: what the widgets show,
 * a plain `Form` value, and what is remembered between sessions. The widgets hold the state, apart
 * from the list of URLs; `form` reads them into a `Form` and `show_form` writes one back. Settings
 * are restored after the widgets are built and written by a background thread when the window is
 * asked to close. API keys take a separate path through the keyring, whose answers arrive in
 * callbacks and are checked against the current form before they are shown. Code that changes
 * widgets must therefore know which Qt signals fire for the user only and which also fire for
 * `setChecked`.
 */
#include "ui/app.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "core/constants.h"
#include "core/form.h"
#include "core/providers.h"
#include "ui/dialogs.h"
#include "ui/keyring.h"
#include "ui/layout.h"
#include "ui/remembered_form.h"
#include "ui/text_conversion.h"
#include "ui/theme.h"

namespace vornquist {

namespace {

constexpr int POLL_INTERVAL_MS = 100;
// Between two check boxes that share a row.
constexpr int CHECK_BOX_GAP = 6;

// Check boxes side by side in one cell of a grid, at the left of it.
QWidget* check_box_row(std::initializer_list<QCheckBox*> boxes) {
    // Created without a parent: the row gets one when its caller places it in a grid, and the
    // boxes become its children as they join the layout.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(CHECK_BOX_GAP);
    for (QCheckBox* box : boxes) {
        layout->addWidget(box);
    }
    // Takes up the spare width, so that the boxes stay together at the left instead of spreading
    // over the cell.
    layout->addStretch(1);
    return row;
}

// The check box of an export format: its name, and for the chunks also the kind of file, which the name
// alone does not tell.
QString format_label(std::string_view format) {
    return format == "Chunks" ? QStringLiteral("Chunks (JSONL)") : qt_text(format);
}

// Calls `closing` whenever the watched window is asked to close.
class CloseWatcher final : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> closing)
        : QObject(parent), closing_(std::move(closing)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Runs before the window itself handles the event, while its geometry and widgets are
        // still as the user left them.
        if (event->type() == QEvent::Close) {
            closing_();
        }
        // The base class returns false, so the event goes on to the window and closing proceeds as
        // usual.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> closing_;
};

}  // namespace

// The order matters: the widgets must exist before remembered values can be put into them, and
// those values are in place before the window is first shown. `settings` may be null; then nothing
// is restored here and `remember_form` writes nothing.
App::App(Dialogs& dialogs, Worker worker, std::unique_ptr<QSettings> settings)
    : dialogs_(dialogs), worker_(std::move(worker)), settings_(std::move(settings)) {
    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("main_window"));
    window_->setWindowTitle(qt_text(APP_NAME));
    window_->resize(980, 620);
    window_->setMinimumSize(850, 550);
    widgets_.window = window_.get();

    // The channels start empty and the stop signal cleared. The form values start at their defaults
    // as `build` creates the widgets that hold them.
    QApplication::setStyle(create_flat_style());
    register_font_substitutes();
    build();
    if (settings_) {
        show_remembered(read_remembered_form(*settings_));
    }
    // Needed even after a remembered form was shown: the Dark Mode box signals only a change, so a
    // remembered value equal to the default would leave the window without a theme.
    apply_theme();

    poll_timer_ = new QTimer(window_.get());
    // Each start gives one tick, so polls cannot pile up behind a slow one; a further tick needs
    // another start.
    poll_timer_->setSingleShot(true);
    QObject::connect(poll_timer_, &QTimer::timeout, window_.get(), [this] { poll(); });
    poll_timer_->start(POLL_INTERVAL_MS);

    // The window owns the watcher, so both go together and the callback cannot outlive the window.
    window_->installEventFilter(new CloseWatcher(window_.get(), [this] { remember_form(); }));
    window_->show();
}

App::~App() {
    // The writing thread uses `this` and the window, so it has to end before any member is
    // destroyed. A `std::thread` destroyed while still joinable would also end the program.
    wait_for_remembered_form();
}

// Puts the rows together from top to bottom. Each `build_...` method creates its widgets and
// stores them in `widgets_`, and the layouts that receive them give them their parents.
void App::build() {
    auto* outer = new QVBoxLayout(window_.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    widgets_.main_bg = new QFrame;
    widgets_.main_bg->setObjectName(QStringLiteral("main_bg"));
    outer->addWidget(widgets_.main_bg);

    // The main frame: four rows with 10 pixels of padding around them.
    auto* main = new QVBoxLayout(widgets_.main_bg);
    main->setContentsMargins(10, 10, 10, 10);
    main->setSpacing(0);
    main->addLayout(build_header_row());
    main->addSpacing(5);

    // Two columns sharing the width equally, 5 + 5 pixels apart.
    auto* columns = new QHBoxLayout;
    columns->setSpacing(0);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 5, 0);
    left->setSpacing(0);
    // The stretch makes this frame fill the height of the row, whereas the two frames at the right
    // keep their own height above an empty stretch.
    left->addWidget(build_project_frame(), 1);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(5, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(build_source_frame());
    right->addSpacing(8);
    right->addWidget(build_output_frame());
    right->addStretch(1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    main->addLayout(columns, 0);
    main->addSpacing(10);

    main->addLayout(build_action_row());
    main->addSpacing(5);
    // The only row with a stretch, so a taller window gives its extra height to the console.
    main->addWidget(build_console_frame(), 1);
    main->addLayout(build_progress_row());
    show_progress(std::nullopt);
}

QLayout* App::build_header_row() {
    auto* header_row = new QHBoxLayout;
    header_row->setSpacing(0);
    widgets_.header = new QLabel(qt_text(APP_NAME));
    widgets_.header->setFont(QFont(QStringLiteral("Segoe UI"), 16, QFont::Bold));
    header_row->addWidget(widgets_.header);
    header_row->addStretch(1);
    widgets_.dark_theme = new QCheckBox(QStringLiteral("Dark Mode"));
    // Ticked before the signal is connected, so that the theme is not applied while the window is
    // only half built.
    widgets_.dark_theme->setChecked(true);
    // `toggled` also comes for `setChecked`, so restoring or resetting the form changes the theme
    // with no further call, provided that the value differs.
    QObject::connect(widgets_.dark_theme, &QCheckBox::toggled, window_.get(), [this] { apply_theme(); });
    header_row->addWidget(widgets_.dark_theme);
    return header_row;
}

QLayout* App::build_action_row() {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(0);
    widgets_.start_btn = new QPushButton(QStringLiteral("▶ Start"));
    QObject::connect(widgets_.start_btn, &QPushButton::clicked, window_.get(), [this] { start(); });
    actions->addWidget(widgets_.start_btn);
    actions->addSpacing(10);
    widgets_.stop_btn = new QPushButton(QStringLiteral("🛑 Stop Processing"));
    widgets_.stop_btn->setEnabled(false);
    QObject::connect(widgets_.stop_btn, &QPushButton::clicked, window_.get(), [this] { stop(); });
    actions->addWidget(widgets_.stop_btn);
    actions->addSpacing(10);
    widgets_.open_folder = new QPushButton(QStringLiteral("Open folder"));
    widgets_.open_folder->setEnabled(false);
    QObject::connect(widgets_.open_folder, &QPushButton::clicked, window_.get(), [this] { open_folder(); });
    actions->addWidget(widgets_.open_folder);
    actions->addStretch(1);
    widgets_.reset_form = new QPushButton(QStringLiteral("Reset form"));
    QObject::connect(widgets_.reset_form, &QPushButton::clicked, window_.get(), [this] { reset_form(); });
    actions->addWidget(widgets_.reset_form);
    return actions;
}

QFrame* App::build_console_frame() {
    widgets_.console_frame = new QFrame;
    widgets_.console_frame->setObjectName(QStringLiteral("console_frame"));
    auto* console_box = new QVBoxLayout(widgets_.console_frame);
    console_box->setContentsMargins(2, 2, 2, 2);
    console_box->setSpacing(0);
    widgets_.console = new QPlainTextEdit;
    widgets_.console->setObjectName(QStringLiteral("console"));
    widgets_.console->setFrameShape(QFrame::NoFrame);
    widgets_.console->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    widgets_.console->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    widgets_.console->setReadOnly(true);
    widgets_.console->setUndoRedoEnabled(false);  // nothing to undo, and undo history would cost memory
    // Room for six lines plus the document's margin above and below. With a line spacing of 16 and
    // a margin of 4 this gives 6 * 16 + 2 * 4 = 104 pixels.
    const int six_lines = 6 * widgets_.console->fontMetrics().lineSpacing() +
                          2 * static_cast<int>(widgets_.console->document()->documentMargin());
    widgets_.console->setMinimumHeight(six_lines);
    console_box->addWidget(widgets_.console);
    return widgets_.console_frame;
}

// A thin bar with a short status text under the console, which gives up their height.
QLayout* App::build_progress_row() {
    auto* progress_row = new QHBoxLayout;
    progress_row->setContentsMargins(0, 5, 0, 0);
    progress_row->setSpacing(10);
    widgets_.progress_label = new QLabel;
    widgets_.progress_label->setObjectName(QStringLiteral("progress_label"));
    progress_row->addWidget(widgets_.progress_label);
    widgets_.progress_bar = new QProgressBar;
    widgets_.progress_bar->setObjectName(QStringLiteral("progress"));
    widgets_.progress_bar->setTextVisible(false);
    widgets_.progress_bar->setFixedHeight(6);
    // The bar takes the width that the label leaves, so it shrinks and grows with the length of
    // the status text.
    progress_row->addWidget(widgets_.progress_bar, 1);
    return progress_row;
}

QGroupBox* App::build_project_frame() {
    widgets_.project_frame = new QGroupBox(QStringLiteral("1. Project and AI options"));
    auto* grid = new QGridLayout(widgets_.project_frame);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);

    // The gaps run left, top, right, bottom: a label keeps 8 pixels from its field, and 3 above
    // and below.
    const Gaps label_gaps{0, 3, 8, 3};
    const Gaps field_gaps = horizontal_vertical(5, 3);

    place(grid, new QLabel(QStringLiteral("Save location")), 0, 0, label_gaps, Sticky::west);
    // A default `Form` supplies the starting values, here and in the other frames, so they agree
    // with what `reset_form` brings back.
    const Form defaults;
    widgets_.location = new QLineEdit(QDir::toNativeSeparators(qt_text(defaults.location)));
    place(grid, widgets_.location, 0, 1, field_gaps, Sticky::stretched);
    widgets_.browse = new QPushButton(QStringLiteral("Browse…"));
    QObject::connect(widgets_.browse, &QPushButton::clicked, window_.get(), [this] { browse(); });
    place(grid, widgets_.browse, 0, 2, Gaps{8, 0, 0, 0}, Sticky::centre);

    place(grid, new QLabel(QStringLiteral("Project folder")), 1, 0, label_gaps, Sticky::west);
    widgets_.project = new QLineEdit(qt_text(defaults.project));
    place(grid, widgets_.project, 1, 1, field_gaps, Sticky::stretched);

    place(grid, new QLabel(QStringLiteral("AI provider")), 2, 0, Gaps{}, Sticky::west);
    widgets_.provider = new QComboBox;
    for (const std::string_view name : PROVIDERS) {
        widgets_.provider->addItem(qt_text(name));
    }
    widgets_.provider->setCurrentIndex(widgets_.provider->findText(qt_text(defaults.options.provider)));
    // `activated` comes with every pick by the user, also of the entry already shown.
    QObject::connect(widgets_.provider, &QComboBox::activated, window_.get(), [this] { provider_changed(); });
    place(grid, widgets_.provider, 2, 1, field_gaps, Sticky::stretched, 2);

    place(grid, new QLabel(QStringLiteral("API key")), 3, 0, Gaps{}, Sticky::west);
    widgets_.key = new QLineEdit;
    widgets_.key->setEchoMode(QLineEdit::Password);
    // `editingFinished` comes on Enter or when the field loses the focus, not with each keystroke,
    // so half-typed keys do not reach the keyring. The box read here is created further down,
    // which is fine because the lambda runs only later.
    QObject::connect(widgets_.key, &QLineEdit::editingFinished, window_.get(), [this] {
        if (widgets_.remember_key->isChecked()) {
            store_key();
        }
    });
    widgets_.remember_key = new QCheckBox(QStringLiteral("Remember the API key"));
    // `clicked` comes from the user only. Restoring the tick with `setChecked` must not run
    // `remember_key_changed`, which stores or deletes keyring entries.
    QObject::connect(widgets_.remember_key, &QCheckBox::clicked, window_.get(),
                     [this] { remember_key_changed(); });
    // The box shares the key's cell, so that the column of the Browse button keeps its width.
    auto* key_row = new QWidget;
    auto* key_layout = new QHBoxLayout(key_row);
    key_layout->setContentsMargins(0, 0, 0, 0);
    key_layout->setSpacing(8);
    key_layout->addWidget(widgets_.key, 1);
    key_layout->addWidget(widgets_.remember_key);
    place(grid, key_row, 3, 1, field_gaps, Sticky::stretched, 2);

    place(grid, new QLabel(QStringLiteral("Model")), 4, 0, Gaps{}, Sticky::west);
    widgets_.model = new QLineEdit;
    place(grid, widgets_.model, 4, 1, field_gaps, Sticky::stretched, 2);

    place(grid, new QLabel(QStringLiteral("Endpoint")), 5, 0, Gaps{}, Sticky::west);
    widgets_.endpoint = new QLineEdit;
    place(grid, widgets_.endpoint, 5, 1, field_gaps, Sticky::stretched, 2);

    widgets_.images = new QCheckBox(QStringLiteral("Download relevant product images"));
    widgets_.images->setChecked(defaults.options.images);
    widgets_.main_content = new QCheckBox(QStringLiteral("Main content only"));
    widgets_.main_content->setChecked(defaults.options.main_content);
    // Both boxes share the cell, so the images box keeps its place and the row its height. The cell
    // has no gap at its right: the frame's margin is gap enough, and the row fits the default width.
    place(grid, check_box_row({widgets_.images, widgets_.main_content}), 6, 1,
          Gaps{field_gaps.left, field_gaps.top, 0, field_gaps.bottom}, Sticky::stretched, 2);

    grid->setRowStretch(7, 1);  // rows keep their natural height at the top of the frame
    return widgets_.project_frame;
}

QGroupBox* App::build_source_frame() {
    widgets_.source_frame = new QGroupBox(QStringLiteral("2. Source"));
    auto* grid = new QGridLayout(widgets_.source_frame);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);

    widgets_.custom_urls = new QRadioButton(qt_text(MODE_CUSTOM_URLS));
    widgets_.custom_urls->setChecked(true);
    place(grid, widgets_.custom_urls, 0, 0, Gaps{}, Sticky::west);
    widgets_.crawl = new QRadioButton(qt_text(MODE_CRAWL));
    place(grid, widgets_.crawl, 0, 1, horizontal_vertical(10, 0), Sticky::west);
    // The group makes the two buttons exclude each other, so ticking one unticks the other. That
    // is why reading `crawl` alone is enough to know the mode.
    auto* modes = new QButtonGroup(widgets_.source_frame);
    modes->addButton(widgets_.custom_urls);
    modes->addButton(widgets_.crawl);
    for (QRadioButton* button : {widgets_.custom_urls, widgets_.crawl}) {
        QObject::connect(button, &QRadioButton::clicked, window_.get(), [this] { mode_changed(); });
    }

    widgets_.add_button = new QPushButton(QStringLiteral("Add URLs…"));
    QObject::connect(widgets_.add_button, &QPushButton::clicked, window_.get(), [this] { add_urls(); });
    place(grid, widgets_.add_button, 1, 0, horizontal_vertical(0, 5), Sticky::west);
    widgets_.url_label = new QLabel(QStringLiteral("No URLs added"));
    place(grid, widgets_.url_label, 1, 1, Gaps{}, Sticky::west);

    place(grid, new QLabel(QStringLiteral("Homepage URL")), 2, 0, Gaps{}, Sticky::west);
    widgets_.home_entry = new QLineEdit;
    place(grid, widgets_.home_entry, 2, 1, horizontal_vertical(5, 2), Sticky::stretched);

    const Form defaults;
    widgets_.sitemap = new QCheckBox(QStringLiteral("Use the site's sitemap"));
    widgets_.sitemap->setChecked(defaults.options.sitemap);
    widgets_.robots = new QCheckBox(QStringLiteral("Respect robots.txt"));
    widgets_.robots->setChecked(defaults.options.robots);
    // The sitemap belongs to the whole-site source, robots.txt to both: one row under the homepage.
    place(grid, check_box_row({widgets_.sitemap, widgets_.robots}), 3, 1, horizontal_vertical(5, 2),
          Sticky::stretched);

    // Comes last because it touches the button, the homepage field and the sitemap box, which must
    // all exist by then.
    mode_changed();
    return widgets_.source_frame;
}

QGroupBox* App::build_output_frame() {
    widgets_.output_frame = new QGroupBox(QStringLiteral("3. Output files"));
    auto* grid = new QGridLayout(widgets_.output_frame);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(0);
    const Form defaults;
    // Refers into `defaults`, which lives until the end of the method.
    const std::vector<std::string>& ticked = defaults.options.formats;
    for (std::size_t i = 0; i < FORMATS.size(); ++i) {
        auto* box = new QCheckBox(literal_text(format_label(FORMATS[i])));
        box->setChecked(std::find(ticked.begin(), ticked.end(), FORMATS[i]) != ticked.end());
        // The box at index i belongs to `FORMATS[i]`. `formats_ticked`, `form` and `show_form`
        // rely on this shared order, so boxes must be added in the order of `FORMATS` and none may
        // be skipped.
        widgets_.format_boxes.push_back(box);
        // Three boxes to a row, filled from left to right: index 4 lands in row 4 / 3 = 1 and
        // column 4 % 3 = 1.
        place(grid, box, static_cast<int>(i / 3), static_cast<int>(i % 3), horizontal_vertical(5, 2),
              Sticky::west);
    }
    grid->setColumnStretch(3, 1);  // the boxes keep their natural width at the left of the frame
    return widgets_.output_frame;
}

void App::apply_theme() {
    const ThemeColours colours = theme_colours(dark_theme());
    // One palette and one style sheet for the whole application, so that the window, the prompts and
    // the message boxes change together, at once.
    QApplication::setPalette(window_palette(colours));
    qApp->setStyleSheet(window_style_sheet(colours));
}

void App::browse() {
    const QString chosen = dialogs_.choose_folder(window_.get(), location());
    // An empty answer leaves the present location untouched.
    if (!chosen.isEmpty()) {
        widgets_.location->setText(chosen);
    }
}

// Replaces the model and endpoint with the defaults of the picked provider, overwriting what the
// user typed there, even if the same provider is picked again. `show_form` sets the provider
// without coming through here, so a form's own model and endpoint survive being shown.
void App::provider_changed() {
    // A scratch form: only its provider goes in, and only the model and endpoint are taken out, so
    // the rest of the window is unaffected.
    Form picked;
    picked.options.provider = std_text(provider());
    apply_provider_defaults(picked);
    widgets_.model->setText(qt_text(picked.options.model));
    widgets_.endpoint->setText(qt_text(picked.options.endpoint));
    if (widgets_.remember_key->isChecked()) {
        fill_key();
    }
}

// Enables the inputs that suit the chosen source. Disabled ones keep their contents, and `form`
// still reads them, so switching back and forth loses nothing. The robots.txt box applies to both
// modes and is left alone.
void App::mode_changed() {
    const bool crawl = widgets_.crawl->isChecked();
    widgets_.add_button->setEnabled(!crawl);
    widgets_.home_entry->setEnabled(crawl);
    widgets_.sitemap->setEnabled(crawl);
}

void App::add_urls() {
    const QString title = qt_text(APP_NAME);
    // No answer counts as 0, so the loop below does not run and the list stays as it was.
    const int count =
        dialogs_.ask_integer(window_.get(), title, QStringLiteral("How many URLs?"), 1, 1000).value_or(0);
    for (int n = 1; n <= count; ++n) {
        const std::optional<QString> answer =
            dialogs_.ask_text(window_.get(), title, QStringLiteral("URL %1 of %2").arg(n).arg(count));
        // Cancelling or leaving a prompt empty ends the questions but keeps the URLs already
        // given: with 5 announced and the third left empty, two are added.
        if (!answer || answer->isEmpty()) {
            break;
        }
        urls_.push_back(with_scheme(std_text(*answer)));
    }
    remove_repeats(urls_);
    // New URLs join those from earlier calls, so this is the size of the whole list after
    // `remove_repeats`, not the number just entered.
    widgets_.url_label->setText(QStringLiteral("%1 URL(s) ready").arg(urls_.size()));
}

QString App::location() const {
    return widgets_.location->text();
}
QString App::project() const {
    return widgets_.project->text();
}
QString App::provider() const {
    return widgets_.provider->currentText();
}
QString App::key() const {
    return widgets_.key->text();
}
QString App::model() const {
    return widgets_.model->text();
}
QString App::endpoint() const {
    return widgets_.endpoint->text();
}
bool App::images() const {
    return widgets_.images->isChecked();
}

bool App::main_content() const {
    return widgets_.main_content->isChecked();
}
QString App::mode() const {
    return qt_text(widgets_.crawl->isChecked() ? MODE_CRAWL : MODE_CUSTOM_URLS);
}
QString App::home() const {
    return widgets_.home_entry->text();
}
bool App::sitemap() const {
    return widgets_.sitemap->isChecked();
}
bool App::robots() const {
    return widgets_.robots->isChecked();
}
bool App::dark_theme() const {
    return widgets_.dark_theme->isChecked();
}

// Lists every format with its state, ticked or not, whereas `form` names only the ticked ones.
std::vector<std::pair<QString, bool>> App::formats_ticked() const {
    std::vector<std::pair<QString, bool>> values;
    for (std::size_t i = 0; i < FORMATS.size(); ++i) {
        values.emplace_back(qt_text(FORMATS[i]), widgets_.format_boxes[i]->isChecked());
    }
    return values;
}

// Takes a snapshot of the window. The result holds copies, so later edits do not change it. It
// reads widgets and so must run on the thread of the user interface.
Form App::form() const {
    Form form;
    form.location = std_text(location());
    form.project = std_text(project());
    RunOptions& options = form.options;
    options.images = images();
    // A new `Form` may already carry default formats; without this they would stay in the list
    // even when their boxes are not ticked.
    options.formats.clear();
    for (std::size_t i = 0; i < FORMATS.size(); ++i) {
        if (widgets_.format_boxes[i]->isChecked()) {
            options.formats.emplace_back(FORMATS[i]);
        }
    }
    options.main_content = main_content();
    options.provider = std_text(provider());
    options.model = std_text(model());
    options.endpoint = std_text(endpoint());
    options.sitemap = sitemap();
    options.robots = robots();
    form.key = std_text(key());
    form.mode = std_text(mode());
    form.urls = urls_;
    form.home = std_text(home());
    return form;
}

// The counterpart of `form`, except that it leaves the API key and the URL list as they are.
void App::show_form(const Form& form) {
    widgets_.location->setText(QDir::toNativeSeparators(qt_text(form.location)));
    widgets_.project->setText(qt_text(form.project));
    const RunOptions& options = form.options;
    // `findText` gives -1 for a name that is not in the list, which leaves the combo box with no
    // provider selected.
    widgets_.provider->setCurrentIndex(widgets_.provider->findText(qt_text(options.provider)));
    widgets_.model->setText(qt_text(options.model));
    widgets_.endpoint->setText(qt_text(options.endpoint));
    widgets_.images->setChecked(options.images);
    widgets_.main_content->setChecked(options.main_content);
    (form.mode == MODE_CRAWL ? widgets_.crawl : widgets_.custom_urls)->setChecked(true);
    widgets_.home_entry->setText(qt_text(form.home));
    widgets_.sitemap->setChecked(options.sitemap);
    widgets_.robots->setChecked(options.robots);
    for (std::size_t i = 0; i < FORMATS.size(); ++i) {
        const bool ticked =
            std::find(options.formats.begin(), options.formats.end(), FORMATS[i]) != options.formats.end();
        widgets_.format_boxes[i]->setChecked(ticked);
    }
    // The mode buttons are connected through `clicked`, which `setChecked` does not emit, so the
    // dependent inputs have to be updated by hand.
    mode_changed();
}

void App::show_remembered(const RememberedForm& remembered) {
    show_form(remembered.form);
    widgets_.dark_theme->setChecked(remembered.dark_theme);
    // Must come before `fill_key`, whose callback drops the answer when this box is not ticked.
    widgets_.remember_key->setChecked(remembered.remember_key);
    // Without a remembered geometry the window keeps the size set in the constructor.
    if (!remembered.geometry.isEmpty()) {
        window_->restoreGeometry(remembered.geometry);
    }
    if (remembered.remember_key) {
        fill_key();
    }
}

// Brings back the default form and dark mode. The typed key, the Remember box, the URL list and
// the keyring entries are not touched.
void App::reset_form() {
    show_form(Form{});
    widgets_.dark_theme->setChecked(true);
}

// Collects everything on the user interface thread, then hands copies to a writing thread, which
// therefore reads no widget.
void App::remember_form() {
    if (!settings_) {
        return;
    }
    RememberedForm remembered{form(), widgets_.remember_key->isChecked(), dark_theme(),
                              window_->saveGeometry()};
    // The key and the URLs are removed from the copy before writing, so neither reaches the
    // settings file. The window's own values stay.
    remembered.form.key.clear();
    remembered.form.urls.clear();
    const QString file = settings_->fileName();
    // The file may sit on a disk that does not answer: the window waits only for a writing still under
    // way from before, so that two never cross.
    const auto write = [this, file, remembered] {
        // The thread opens the file through a `QSettings` of its own instead of sharing
        // `settings_` with the user interface thread.
        QSettings settings(file, QSettings::IniFormat);
        if (!write_remembered_form(settings, remembered)) {
            // `write` normally runs outside the user interface thread, so the message is queued to
            // the window's thread, where `log` runs once the event loop gets to it.
            QMetaObject::invokeMethod(
                window_.get(),
                [this, file] {
                    log("The form could not be remembered: " + std_text(QDir::toNativeSeparators(file)) +
                        " could not be written.");
                },
                Qt::QueuedConnection);
        }
    };
    // Also required by the assignment below: assigning to a `std::thread` that is still joinable
    // ends the program.
    wait_for_remembered_form();
    try {
        settings_writer_ = std::thread(write);
    } catch (const std::system_error&) {
        // When no thread can be started the form is written right here, and the window waits for
        // the disk this once.
        write();
    }
}

void App::wait_for_remembered_form() {
    // False before the first writing and again after a join, so calling this repeatedly does no
    // harm.
    if (settings_writer_.joinable()) {
        settings_writer_.join();
    }
}

void App::remember_key_changed() {
    if (widgets_.remember_key->isChecked()) {
        // With an empty field the remembered key is fetched; a key already typed wins and is
        // stored instead.
        if (key().isEmpty()) {
            fill_key();
        } else {
            store_key();
        }
        return;
    }
    // Forgets which key is known to be stored. Otherwise, ticking the box again with the same key
    // would make `store_key` take it as already there and skip it, although its entry has been
    // deleted.
    keyring_provider_.clear();
    keyring_key_.clear();
    // One line for the whole lot, however many entries fail.
    auto failure_shown = std::make_shared<bool>(false);
    // Goes through all providers, not just the one shown, because keys may have been stored for
    // others earlier.
    for (const std::string_view name : PROVIDERS) {
        delete_from_keyring(qt_text(name), window_.get(), [this, failure_shown](const KeyringAnswer& answer) {
            if (answer.outcome == KeyringAnswer::Outcome::failed && !*failure_shown) {
                *failure_shown = true;
                log("The remembered API keys could not be deleted: no keyring is available (" +
                    std_text(answer.reason) + ").");
            }
        });
    }
}

void App::store_key() {
    const QString chosen = provider();
    const QString typed = key();
    // An empty field never overwrites an entry, and a key known to be in the keyring for this
    // provider is not written again. The same key under another provider is stored, as the pair
    // then differs.
    if (typed.isEmpty() || (chosen == keyring_provider_ && typed == keyring_key_)) {
        return;
    }
    // The callback uses the captured provider and key, not the fields, which may have changed by
    // the time the answer comes.
    store_in_keyring(chosen, typed, window_.get(), [this, chosen, typed](const KeyringAnswer& answer) {
        if (answer.outcome == KeyringAnswer::Outcome::done) {
            // Noted only on success, so after a failure the next finished edit tries again.
            keyring_provider_ = chosen;
            keyring_key_ = typed;
        } else {
            log("The API key was not remembered: no keyring is available (" + std_text(answer.reason) + ").");
        }
    });
}

// Asks the keyring for the key of the current provider. The field changes only when the answer
// arrives, not when this method returns.
void App::fill_key() {
    const QString chosen = provider();
    read_from_keyring(chosen, window_.get(), [this, chosen](const KeyringAnswer& answer) {
        // If the user picks one provider and then another before the first answer comes, that
        // answer no longer matches and is dropped, so it cannot put the wrong key in the field.
        if (chosen != provider() || !widgets_.remember_key->isChecked()) {
            return;  // the user has moved on
        }
        if (answer.outcome == KeyringAnswer::Outcome::failed) {
            log("The remembered API key could not be read: no keyring is available (" +
                std_text(answer.reason) + ").");
            // A failed read leaves the field and the noted pair as they were.
            return;
        }
        // A provider without an entry shows no key rather than another provider's.
        widgets_.key->setText(answer.key);
        // Records the key as stored, so that leaving the field unchanged does not write it
        // straight back. `setText` itself does not emit `editingFinished`.
        keyring_provider_ = chosen;
        keyring_key_ = answer.key;
    });
}

void App::open_folder() {
    const QString folder = QDir::toNativeSeparators(QString::fromStdString(package_folder_.string()));
    // A failure is reported in the log only; the window's state does not change.
    if (!dialogs_.open_folder(window_.get(), folder)) {
        log("The folder could not be opened: " + std_text(folder));
    }
}

QDialog* App::selection_dialog() const {
    return selection_dialog_.data();
}

}  // namespace vornquist
