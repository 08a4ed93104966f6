#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QPointer>
#include <QSettings>
#include <QString>

#include "core/form.h"
#include "core/run.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;

namespace vornquist {

struct EarlierRun;
struct RememberedForm;
struct EarlierRunLookup;

class Dialogs;

// What Start runs on a thread of its own with a copy of the run request and the shared channels: the
// run pipeline `work` in the program, a stand-in in tests.
using Worker = std::function<void(RunRequest, RunChannels)>;

// The widgets that hold the form values and that the operations reach after the window is built.
struct AppWidgets {
    QWidget* window = nullptr;  // the main window, titled "Vornquist"
    QFrame* main_bg = nullptr;  // the outer frame, filling the window
    QLabel* header = nullptr;   // "Vornquist" in large bold type
    QCheckBox* dark_theme = nullptr;
    QGroupBox* project_frame = nullptr;  // "1. Project and AI options"
    QGroupBox* source_frame = nullptr;   // "2. Source"
    QGroupBox* output_frame = nullptr;   // "3. Output files"
    QLineEdit* location = nullptr;
    QPushButton* browse = nullptr;
    QLineEdit* project = nullptr;
    QComboBox* provider = nullptr;
    QLineEdit* key = nullptr;  // masked
    QCheckBox* remember_key = nullptr;  // "Remember the API key", beside the key
    QLineEdit* model = nullptr;
    QLineEdit* endpoint = nullptr;
    QCheckBox* images = nullptr;
    QCheckBox* main_content = nullptr;
    QRadioButton* custom_urls = nullptr;
    QRadioButton* crawl = nullptr;
    QPushButton* add_button = nullptr;
    QLabel* url_label = nullptr;
    QLineEdit* home_entry = nullptr;
    QCheckBox* sitemap = nullptr;  // whole-site mode only
    QCheckBox* robots = nullptr;
    std::vector<QCheckBox*> format_boxes;  // one per name of FORMATS, in that order
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* open_folder = nullptr;  // enabled once a run has left a package
    QPushButton* reset_form = nullptr;
    QFrame* console_frame = nullptr;
    QPlainTextEdit* console = nullptr;
    // Below the console: how far the run has come, idle between runs.
    QProgressBar* progress_bar = nullptr;
    QLabel* progress_label = nullptr;
};

// The application: the main window with its settings form, run control and the event pump that turns
// the worker's progress events into console lines, the page selection dialog and the final message box.
//
// Everything here lives on the GUI thread. The worker shares only the three run channels (the events
// queue, the answers queue and the stop signal). Every form value is held by its widget, so the widget
// always shows the value and every edit changes it; the accessors below read the widgets. Prompts and
// message boxes go through `Dialogs`. A QApplication must exist before an App is made.
class App {
public:
    // Builds and shows the main window with every form value at its default, and schedules the first
    // drain of the events queue 100 ms later. With `settings`, the window opens with the form that the
    // settings remember and writes the form back to them when a run starts and when the window closes;
    // without, it remembers nothing.
    App(Dialogs& dialogs, Worker worker, std::unique_ptr<QSettings> settings = nullptr);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The form's own actions.
    void browse();
    void provider_changed();
    void mode_changed();
    void add_urls();
    void apply_theme();
    // Every remembered value back at its default. The API key, its "Remember" box and the address
    // list stay as they are.
    void reset_form();
    // The project folder of the last package, in the desktop's file manager.
    void open_folder();
    // Ticking stores the key of the chosen provider in the keyring (or, with no key typed, fills in the
    // one it holds); unticking forgets the keys of every provider.
    void remember_key_changed();

    // Run control. `log` is the GUI thread's log sink: it appends one line (or several) to the console.
    void start();
    void stop();
    void poll();
    void log(const std::string& text);

    // Shows the page selection dialog for `categories` and returns once it is gone, having put exactly
    // one selection list on the answers queue: the ticked addresses when the user confirms, an empty
    // list when the dialog is closed any other way. Every address starts ticked, or with `ticked`
    // only those it lists (and a category box only when all its addresses are).
    void select_categories(const CategoryMap& categories, const std::optional<SelectionList>& ticked = {});

    // The form values.
    QString location() const;
    QString project() const;
    QString provider() const;
    QString key() const;
    QString model() const;
    QString endpoint() const;
    bool images() const;
    bool main_content() const;
    QString mode() const;  // "Custom URLs" or "Crawl Entire Website"
    QString home() const;
    bool sitemap() const;
    bool robots() const;
    std::vector<std::pair<QString, bool>> formats_ticked() const;  // in FORMATS order
    bool dark_theme() const;

    // The addresses for "Custom URLs" mode, in entry order, without repeats.
    const std::vector<std::string>& urls() const { return urls_; }
    bool running() const { return running_; }
    // True from Start until the worker thread has left the run function, which may be a little after
    // the run's final event has been handled: the worker still tidies up what the run made.
    bool worker_alive() const { return live_workers_->load() > 0; }
    EventQueue& events() const { return *channels_.events; }
    AnswerQueue& answers() const { return *channels_.answers; }
    StopSignal& stop_signal() const { return *channels_.stop_signal; }
    // Returns once the form's last writing to the settings has ended.
    void wait_for_remembered_form();

    const AppWidgets& widgets() const { return widgets_; }
    // The page selection dialog while it is open, otherwise nullptr.
    QDialog* selection_dialog() const;

private:
    void build();
    QLayout* build_header_row();
    QGroupBox* build_project_frame();
    QGroupBox* build_source_frame();
    QGroupBox* build_output_frame();
    QLayout* build_action_row();
    QFrame* build_console_frame();
    QLayout* build_progress_row();
    // The check boxes of the selection dialog for `categories`, added to `items`; each address box
    // keeps its tick in `url_vars_`, and a category box ticks or unticks its addresses.
    void add_selection_boxes(const CategoryMap& categories, const std::optional<SelectionList>& ticked,
                             QBoxLayout* items, QDialog& dialog);

    // Asks, when the project folder holds an unfinished run or a finished package of this source
    // (`earlier`), whether to go on with it or bring it up to date, and sets the request's start
    // accordingly. False when the user cancels.
    bool choose_start(RunRequest& request, const EarlierRun& earlier);
    // Once the look into the project folder has answered: the question, then the worker.
    void continue_start(const std::shared_ptr<EarlierRunLookup>& lookup);
    // Hands `request` to a worker thread of its own.
    void launch_worker(RunRequest request);
    // The form's values as the window holds them now.
    Form form() const;
    // Shows the values of `form` other than its key and addresses.
    void show_form(const Form& form);
    void show_remembered(const RememberedForm& remembered);
    // Writes the form to the settings on a thread of its own, after any earlier writing has ended.
    void remember_form();
    // Stores the typed key of the chosen provider, unless the keyring holds it already.
    void store_key();
    // Fills in the key that the keyring holds for the chosen provider, if it holds one.
    void fill_key();

    void finish_run(const ProgressEvent& event);
    // Shows `progress` on the bar and its label; without one, the bar is idle.
    void show_progress(const std::optional<Progress>& progress);
    // Appends `lines` (one or several joined by line feeds) and shows the end of the console.
    void append_to_console(const QString& lines);

    Dialogs& dialogs_;
    Worker worker_;

    RunChannels channels_;
    std::vector<std::string> urls_;
    bool running_ = false;
    // Between Start and the worker: what a thread of its own finds in the project folder, and the
    // request that waits for it.
    std::shared_ptr<EarlierRunLookup> lookup_;
    RunRequest pending_request_;
    // Shared with the worker threads, which count themselves out when they leave the run function.
    std::shared_ptr<std::atomic<int>> live_workers_ = std::make_shared<std::atomic<int>>(0);
    // The address check boxes of the open selection dialog: each address with its tick, in the order
    // the boxes were made. Replaced every time the dialog opens.
    std::vector<std::pair<std::string, bool>> url_vars_;

    std::unique_ptr<QWidget> window_;
    AppWidgets widgets_;
    QTimer* poll_timer_ = nullptr;
    QPointer<QDialog> selection_dialog_;
    bool console_has_lines_ = false;

    std::unique_ptr<QSettings> settings_;
    std::thread settings_writer_;
    // What the keyring holds for one provider as far as this window knows, so that an unchanged key is
    // not stored again at every edit.
    QString keyring_provider_;
    QString keyring_key_;
    // The project folder of the run under way, and of the last package, which "Open folder" shows.
    std::filesystem::path run_folder_;
    bool run_folder_had_package_ = false;
    std::filesystem::path package_folder_;
};

// To be called when the main loop has returned. While a run is under way (or its worker is still
// tidying up), the worker may be inside a transfer or a pause and may still use libraries whose static
// objects the normal exit would destroy, so the process ends at once, after flushing its output, without
// running those destructors; the files the run has finished stay on disk, and so does the form, whose
// writing ends first. Otherwise returns `exit_code` for an ordinary return from main.
int finish_after_main_loop(App& app, int exit_code);

}  // namespace vornquist
