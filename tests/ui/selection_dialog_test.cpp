// The page selection dialog: what it lists, how category boxes act on their addresses, what confirming
// and closing deliver, its colours, its scrolling and its time above other windows.
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "tests/ui/open_dialog.h"
#include "tests/ui/scripted_dialogs.h"
#include "ui/app.h"

using namespace vornquist;
using vornquist::testing::ScriptedDialogs;

namespace {

// Stands in for the run function that App needs. It returns at once and touches neither argument,
// so whatever reaches the event and answer queues in these tests comes from the test or the
// dialog, not from a run.
void no_worker(RunRequest, RunChannels) {}

// A map in the order of CATEGORIES with the given addresses; categories not named stay empty.
CategoryMap category_map(const std::vector<std::pair<std::string, std::vector<std::string>>>& filled) {
    CategoryMap map;
    // The outer loop walks the ten fixed names, so the order of `filled` does not matter and every
    // name gets an entry even when it has no addresses. A name in `filled` that is not one of the
    // ten is dropped silently, so a misspelt category shows up as an empty one.
    for (const char* name : {"Products", "Applications", "Company", "Support", "Downloads", "PDFs", "Videos",
                             "Legal", "Blog", "Other"}) {
        // The empty entry goes in before the search, which is what lets map.back() below mean the
        // category now being filled.
        map.emplace_back(name, std::vector<std::string>{});
        for (const auto& [category, addresses] : filled) {
            if (category == name) {
                // This assigns rather than appends: if `filled` names a category twice, the later
                // list replaces the earlier one.
                map.back().second = addresses;
            }
        }
    }
    return map;
}

// The tests pick boxes by position in this map. Category boxes are 0 Products, 1 Company and 2
// Other; address boxes are 0 and 1 for the products, 2 for about, 3 for the root page and 4 for
// the search page. Adding or moving an entry shifts those indices. The ampersand in the last
// address exercises the escaping of box labels.
const CategoryMap SITE = category_map({
    {"Products", {"https://site.test/products/a", "https://site.test/products/b"}},
    {"Company", {"https://site.test/about"}},
    {"Other", {"https://site.test/", "https://site.test/search?q=a&page=2"}},
});

// Tells the two sorts of check box apart by object name, "category" or "address". The result keeps
// the order of findChildren, which the index-based checks in the tests depend on.
QList<QCheckBox*> boxes(QDialog* dialog, const QString& kind) {
    QList<QCheckBox*> found;
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
        if (box->objectName() == kind) {
            found << box;
        }
    }
    return found;
}

QStringList texts(const QList<QCheckBox*>& list) {
    QStringList result;
    for (QCheckBox* box : list) {
        // Qt reads a single ampersand in a label as a shortcut marker, so a literal one is stored
        // doubled: "a&&page=2" is turned back into "a&page=2" here. text() returns a copy, so the
        // box itself keeps its label.
        result << box->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    return result;
}

// Takes a snapshot of all boxes, so that one comparison also catches a box that changed when it
// should not have.
QList<bool> ticks(const QList<QCheckBox*>& list) {
    QList<bool> result;
    for (QCheckBox* box : list) {
        result << box->isChecked();
    }
    return result;
}

void click(QCheckBox* box) {
    // Aims 8 pixels from the left edge at half height, where the tick mark sits. The default
    // target is the centre of the widget, which moves with the length of the label.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

QPushButton* confirm_button(QDialog* dialog) {
    return dialog->findChild<QPushButton*>(QStringLiteral("confirm"));
}

// Opens the dialog for `map`, runs `steps` inside it once it is on screen and returns what the
// dialog put on the answers queue. The dialog is closed afterwards if the steps left it open, so a
// failed check never hangs the test.
std::vector<SelectionList> run_dialog(App& app, const CategoryMap& map,
                                      const std::function<void(QDialog*)>& steps,
                                      const std::optional<SelectionList>& ticked = {}) {
    // The steps have to be registered first, because select_categories does not return until the
    // dialog is closed. That is also why the lambda may capture locals by reference.
    testing::when_dialog_opens(app, [&](QDialog* dialog) {
        // A failing QVERIFY or QCOMPARE inside `steps` returns from that lambda only, not from the
        // test. Control therefore still comes back here and the closing code below runs.
        steps(dialog);
        // The pointer comparison comes first, so `dialog` is dereferenced only while the app still
        // reports it as its open dialog.
        if (app.selection_dialog() == dialog && dialog->isVisible()) {
            dialog->reject();
        }
    });
    app.select_categories(map, ticked);
    std::vector<SelectionList> answers;
    // Empties the queue instead of taking one answer, so a double delivery shows up as a size of
    // two. It also leaves nothing behind for a second run_dialog on the same App.
    while (std::optional<SelectionList> answer = app.answers().try_take()) {
        answers.push_back(std::move(*answer));
    }
    return answers;
}

QColor colour_at(QWidget* widget, QPoint point) {
    // grab() renders the widget itself, so other windows lying over it do not affect the result.
    // The point is used as an image pixel, which equals a widget coordinate only at a device pixel
    // ratio of 1.
    return widget->grab().toImage().pixelColor(point);
}

}  // namespace

// Qt Test runs the private slots as tests in the order declared, except that a slot ending in
// _data supplies rows for the test it is named after. Each test builds its own ScriptedDialogs and
// App, so no queue, theme or dialog carries over to the next.
class SelectionDialogTest : public QObject {
    Q_OBJECT

private slots:
    void lists_categories_with_addresses_in_order();
    void confirming_with_everything_ticked_delivers_every_address();
    void category_boxes_set_all_their_addresses();
    void unticking_addresses_leaves_the_category_ticked();
    void the_close_control_delivers_an_empty_list();
    void keys_escape_does_nothing_tab_skips_the_boxes_enter_confirms();
    void an_empty_map_gives_an_empty_dialog();
    void an_address_listed_twice_is_delivered_once();
    void stays_on_top_for_200_ms_without_being_hidden();
    void colours_follow_the_theme_when_it_opens_data();
    void colours_follow_the_theme_when_it_opens();
    void scrolls_vertically_and_cuts_wide_addresses();
    void pump_opens_it_and_waits_for_it();
    void earlier_choices_start_ticked();
};

void SelectionDialogTest::lists_categories_with_addresses_in_order() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const auto answers = run_dialog(app, SITE, [&](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Sitemap - Select Pages to Scrape"));
        QCOMPARE(dialog->size(), QSize(800, 600));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // The modality above is only a setting; this checks that Qt really treats the open dialog
        // as the one blocking the other windows.
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        QCOMPARE(dialog->parentWidget(), app.widgets().window);

        auto* heading = dialog->findChild<QLabel*>(QStringLiteral("heading"));
        QVERIFY(heading);
        QCOMPARE(
            heading->text(),
            QStringLiteral("Sitemap generated. Uncheck entire categories or specific pages to skip them:"));
        QCOMPARE(heading->font().family(), QStringLiteral("Segoe UI"));
        QCOMPARE(heading->font().pointSize(), 10);
        QCOMPARE(confirm_button(dialog)->text(), QStringLiteral("Confirm Selection && Begin Processing"));

        const QList<QCheckBox*> categories = boxes(dialog, QStringLiteral("category"));
        // The map holds ten categories but only three boxes are expected: a category without
        // addresses gets no box. The count is followed by "links" even when it is 1.
        QCOMPARE(texts(categories),
                 (QStringList{"📂 Products (2 links)", "📂 Company (1 links)", "📂 Other (2 links)"}));
        for (QCheckBox* box : categories) {
            QCOMPARE(box->font().family(), QStringLiteral("Segoe UI"));
            QCOMPARE(box->font().pointSize(), 11);
            QVERIFY(box->font().bold());
            // font() gives the family that was asked for, QFontInfo the one actually used. The
            // check needs a machine where a request for Segoe UI resolves to DejaVu Sans.
            QCOMPARE(QFontInfo(box->font()).family(), QStringLiteral("DejaVu Sans"));
            QVERIFY(box->isChecked());
        }
        const QList<QCheckBox*> addresses = boxes(dialog, QStringLiteral("address"));
        QCOMPARE(texts(addresses),
                 (QStringList{"https://site.test/products/a", "https://site.test/products/b",
                              "https://site.test/about", "https://site.test/",
                              "https://site.test/search?q=a&page=2"}));
        QCOMPARE(ticks(addresses), QList<bool>(5, true));
        QVERIFY(!addresses[0]->font().bold());

        // One under the other: each category box above its own addresses, indented.
        QList<QCheckBox*> in_order = dialog->findChildren<QCheckBox*>();
        // y() is relative to the parent, so this comparison relies on the boxes sharing one parent
        // and on findChildren returning them in display order.
        for (int i = 1; i < in_order.size(); ++i) {
            QVERIFY(in_order[i]->y() > in_order[i - 1]->y());
        }
        QCOMPARE(in_order[0]->x(), 0);
        QCOMPARE(in_order[1]->x(), 25);
    });
    // These steps leave the dialog open, so run_dialog rejects it. That too must put exactly one
    // answer on the queue.
    QCOMPARE(answers.size(), std::size_t{1});
    QVERIFY(!app.selection_dialog());
}

void SelectionDialogTest::confirming_with_everything_ticked_delivers_every_address() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const auto answers = run_dialog(app, SITE, [](QDialog* dialog) {
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    });
    QCOMPARE(answers.size(), std::size_t{1});
    // The answer follows the order of the map: category by category, and within each one in the
    // order its addresses were listed.
    QCOMPARE(answers[0], (SelectionList{"https://site.test/products/a", "https://site.test/products/b",
                                        "https://site.test/about", "https://site.test/",
                                        "https://site.test/search?q=a&page=2"}));
}

void SelectionDialogTest::category_boxes_set_all_their_addresses() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const auto answers = run_dialog(app, SITE, [](QDialog* dialog) {
        const QList<QCheckBox*> categories = boxes(dialog, QStringLiteral("category"));
        const QList<QCheckBox*> addresses = boxes(dialog, QStringLiteral("address"));

        click(addresses[0]);   // one product unticked by hand
        click(categories[0]);  // then the whole category off
        // Box 0 was already off, so the category click must set both products to off. Toggling
        // each one instead would have turned box 0 back on and given true, false.
        QCOMPARE(ticks(addresses), (QList<bool>{false, false, true, true, true}));
        click(categories[0]);  // and on again: every product ticked, the one unticked by hand too
        QCOMPARE(ticks(addresses), (QList<bool>{true, true, true, true, true}));

        click(categories[2]);  // "Other" off, then one of its pages back on
        click(addresses[4]);
        QCOMPARE(ticks(addresses), (QList<bool>{true, true, true, false, true}));
        // Ticking one page does not tick its category again. The answer is still expected to hold
        // the search page, so it has to be built from the address boxes and not from the category
        // boxes.
        QVERIFY(!categories[2]->isChecked());
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
    QCOMPARE(answers.size(), std::size_t{1});
    QCOMPARE(answers[0], (SelectionList{"https://site.test/products/a", "https://site.test/products/b",
                                        "https://site.test/about", "https://site.test/search?q=a&page=2"}));
}

void SelectionDialogTest::unticking_addresses_leaves_the_category_ticked() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const auto answers = run_dialog(app, SITE, [](QDialog* dialog) {
        const QList<QCheckBox*> addresses = boxes(dialog, QStringLiteral("address"));
        click(addresses[0]);
        click(addresses[1]);
        // Both products are now off, yet their category box keeps its tick: changes run from
        // category to addresses and not back. The answer below leaves both products out all the
        // same.
        QVERIFY(boxes(dialog, QStringLiteral("category"))[0]->isChecked());
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
    QCOMPARE(answers[0], (SelectionList{"https://site.test/about", "https://site.test/",
                                        "https://site.test/search?q=a&page=2"}));
}

void SelectionDialogTest::the_close_control_delivers_an_empty_list() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const auto answers = run_dialog(app, SITE, [](QDialog* dialog) {
        QVERIFY(dialog->close());  // what the window manager's close control does
        QVERIFY(!dialog->isVisible());
    });
    // Closing still counts as an answer: one entry holding an empty list, not an empty queue. The
    // size is checked first because a failure returns before answers[0] is read.
    QCOMPARE(answers.size(), std::size_t{1});
    QVERIFY(answers[0].empty());
}

void SelectionDialogTest::keys_escape_does_nothing_tab_skips_the_boxes_enter_confirms() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const auto answers = run_dialog(app, SITE, [&](QDialog* dialog) {
        // Focus may arrive only after some events have been processed, and the key clicks below
        // need a widget to go to, so this waits until there is one.
        QTRY_VERIFY(dialog->focusWidget());
        // A stray Escape, wherever the focus is, keeps the dialog and the mapping.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        // The first Escape goes to the focused child, this one straight to the dialog, so both
        // routes by which the key can arrive are covered.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QVERIFY(!app.answers().try_take());

        // Tab never lands on a check box, so none shows a focus frame.
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            QCOMPARE(box->focusPolicy(), Qt::NoFocus);
        }
        // The focus widget is fetched anew in each round because every Tab may have moved it.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            QVERIFY(!qobject_cast<QCheckBox*>(dialog->focusWidget()));
        }
        click(boxes(dialog, QStringLiteral("address"))[0]);
        QVERIFY(!qobject_cast<QCheckBox*>(dialog->focusWidget()));

        // Return goes to whatever holds the focus after the box was clicked, and must confirm from
        // there. The answer lacks the first product, which shows that the click took effect
        // although the box took no focus.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
    });
    QCOMPARE(answers.size(), std::size_t{1});
    QCOMPARE(answers[0], (SelectionList{"https://site.test/products/b", "https://site.test/about",
                                        "https://site.test/", "https://site.test/search?q=a&page=2"}));
}

void SelectionDialogTest::an_empty_map_gives_an_empty_dialog() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    // category_map({}) still holds all ten names, each with an empty list, so this covers a map
    // with categories but no addresses.
    const auto answers = run_dialog(app, category_map({}), [](QDialog* dialog) {
        QVERIFY(dialog->findChildren<QCheckBox*>().isEmpty());
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("heading")));
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
    QCOMPARE(answers.size(), std::size_t{1});
    QVERIFY(answers[0].empty());
}

void SelectionDialogTest::an_address_listed_twice_is_delivered_once() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    // The address boxes come out as x, y, x, z, with x at indices 0 and 2. On delivery x keeps its
    // first place, giving x, y, z.
    const CategoryMap map = category_map({{"Products", {"https://s.test/x", "https://s.test/y"}},
                                          {"Other", {"https://s.test/x", "https://s.test/z"}}});
    auto answers = run_dialog(
        app, map, [](QDialog* dialog) { QTest::mouseClick(confirm_button(dialog), Qt::LeftButton); });
    QCOMPARE(answers[0], (SelectionList{"https://s.test/x", "https://s.test/y", "https://s.test/z"}));

    // Both of its boxes show the one tick.
    answers = run_dialog(app, map, [](QDialog* dialog) {
        const QList<QCheckBox*> addresses = boxes(dialog, QStringLiteral("address"));
        // Unticks x through its second box, under Other. Box 0 under Products must follow,
        // otherwise x would still count as chosen there.
        click(addresses[2]);
        QVERIFY(!addresses[0]->isChecked());
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
    QCOMPARE(answers[0], (SelectionList{"https://s.test/y", "https://s.test/z"}));
}

void SelectionDialogTest::stays_on_top_for_200_ms_without_being_hidden() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);

    // Counts hide events of the dialog: taking the topmost state back must not hide and re-show it.
    class HideCounter : public QObject {
    public:
        int hides = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            hides += event->type() == QEvent::Hide ? 1 : 0;
            // Returning false lets the event travel on, so the dialog behaves as it would without
            // the counter.
            return false;
        }
    } counter;

    QElapsedTimer clock;
    // Started before the dialog opens, so the measured time includes the opening and cannot come
    // out shorter than the time spent on top.
    clock.start();
    run_dialog(app, SITE, [&](QDialog* dialog) {
        dialog->installEventFilter(&counter);
        QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The flag is kept both on the widget and on its native window. Both are checked here and
        // again after the change, since one could be altered without the other.
        // QWidget::setWindowFlags would hide the dialog, which the counter would notice.
        QVERIFY(dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        // The waiting macro keeps processing events, so the timer that takes the flag away can
        // fire while the steps are still running.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint), 2000);
        QVERIFY(clock.elapsed() >= 180);  // 200 ms, less the early firing that coarse timers may do
        QVERIFY(!dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(dialog->isVisible());
        QCOMPARE(counter.hides, 0);
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        // Confirming hides the dialog, so the filter comes off first and that expected hide is not
        // counted.
        dialog->removeEventFilter(&counter);
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
}

// Column names and types must match the QFETCH lines of the test, and each row gives its values in
// column order.
void SelectionDialogTest::colours_follow_the_theme_when_it_opens_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("base_bg");
    QTest::addColumn<QColor>("fg");
    QTest::addColumn<QColor>("input_bg");
    QTest::newRow("dark") << true << QColor("#18181b") << QColor("#d4d4d8") << QColor("#09090b");
    QTest::newRow("light") << false << QColor("#f4f4f5") << QColor("#18181b") << QColor("#ffffff");
}

void SelectionDialogTest::colours_follow_the_theme_when_it_opens() {
    QFETCH(bool, dark);
    QFETCH(QColor, base_bg);
    QFETCH(QColor, fg);
    QFETCH(QColor, input_bg);
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    // The app starts in the dark theme, so only the light row has to switch. The click must come
    // before the dialog opens.
    if (!dark) {
        QTest::mouseClick(app.widgets().dark_theme, Qt::LeftButton);
    }
    run_dialog(app, SITE, [&](QDialog* dialog) {
        QCOMPARE(colour_at(dialog, QPoint(2, dialog->height() / 2)), base_bg);
        auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("list_area"));
        QCOMPARE(colour_at(area, QPoint(area->width() - 2, area->height() - 2)), base_bg);
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            // Text and tick-box colours are read from the palette, because drawn glyphs have
            // blended edges. The background is read as a pixel of the whole dialog, so that
            // whatever the parents paint behind a box is included.
            QCOMPARE(box->palette().color(QPalette::WindowText), fg);
            QCOMPARE(box->palette().color(QPalette::Base), input_bg);
            QCOMPARE(colour_at(dialog, box->mapTo(dialog, QPoint(box->width() - 1, 0))), base_bg);
        }
        // Under the pointer the colours stay.
        QCheckBox* first = dialog->findChildren<QCheckBox*>().front();
        QTest::mouseMove(first, QPoint(first->width() - 2, first->height() / 2));
        QCOMPARE(colour_at(dialog, first->mapTo(dialog, QPoint(first->width() - 1, 0))), base_bg);
        QCOMPARE(first->palette().color(QPalette::WindowText), fg);
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
}

void SelectionDialogTest::scrolls_vertically_and_cuts_wide_addresses() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i) {
        many.push_back("https://site.test/products/" + std::to_string(i));
    }
    // Makes an address of 418 characters, 18 for the prefix and 400 for the filler. It stands in
    // Other, the last category, so it is also the last address delivered.
    const std::string wide = "https://site.test/" + std::string(400, 'w');
    const CategoryMap map = category_map({{"Products", many}, {"Other", {wide}}});
    const auto answers = run_dialog(app, map, [&](QDialog* dialog) {
        auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("list_area"));
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!area->widgetResizable());
        // The list keeps its natural width, wider than the area: the wide address is cut at the right.
        QVERIFY(area->widget()->width() > area->viewport()->width());
        QCOMPARE(area->horizontalScrollBar()->value(), 0);

        // The scroll bar beside the list moves it, and scrolling the list moves the bar.
        QScrollBar* bar = nullptr;
        // The search also finds the scroll bars that belong to the area itself. The filter passes
        // over hidden and horizontal ones.
        for (QScrollBar* candidate : dialog->findChildren<QScrollBar*>()) {
            if (candidate->isVisible() && candidate->orientation() == Qt::Vertical) {
                bar = candidate;
            }
        }
        QVERIFY(bar);
        // With a maximum of 0 the halfway checks below would compare 0 with 0 and prove nothing.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->maximum(), area->verticalScrollBar()->maximum());
        bar->setValue(bar->maximum() / 2);
        QCOMPARE(area->verticalScrollBar()->value(), bar->maximum() / 2);
        // Scrolling moves the list up inside the area, hence the minus sign. Halving is
        // whole-number division on both sides: a maximum of 1001 would give 500 and a y of -500.
        QCOMPARE(area->widget()->y(), -(bar->maximum() / 2));
        area->verticalScrollBar()->setValue(bar->maximum());
        QCOMPARE(bar->value(), bar->maximum());
        // The bar runs down the right edge to the bottom, beside the button row.
        QCOMPARE(bar->mapTo(dialog, QPoint(bar->width(), bar->height())),
                 QPoint(dialog->width(), dialog->height()));
        QVERIFY(confirm_button(dialog)->mapTo(dialog, QPoint()).y() >
                area->mapTo(dialog, QPoint(0, area->height())).y());
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
    // The 500 products plus the wide address. Being cut on screen does not shorten what is
    // delivered: the last entry equals the full address.
    QCOMPARE(answers[0].size(), std::size_t{501});
    QCOMPARE(answers[0].back(), wide);
}

void SelectionDialogTest::pump_opens_it_and_waits_for_it() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    // All three events are queued before poll runs, so the last one is already waiting while the
    // dialog is open.
    app.events().put(ProgressEvent{EventKind::log, std::string("Mapped https://site.test/")});
    app.events().put(ProgressEvent{EventKind::categories, SITE});
    app.events().put(ProgressEvent{EventKind::log, std::string("after the dialog")});

    QString console_while_open;
    testing::when_dialog_opens(app, [&](QDialog* dialog) {
        // qWait runs the event loop, which gives the pump its chance to fire. The third event must
        // stay queued even so.
        QTest::qWait(250);  // several pump periods: nothing is drained meanwhile
        console_while_open = app.widgets().console->toPlainText();
        click(boxes(dialog, QStringLiteral("category"))[0]);
        QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
    });
    // This one call handles the first log line, opens the dialog, returns from it and then handles
    // the last line. The text captured by the steps is therefore set before it is compared.
    app.poll();

    QCOMPARE(console_while_open, QStringLiteral("Mapped https://site.test/"));
    QCOMPARE(app.widgets().console->toPlainText(),
             QStringLiteral("Mapped https://site.test/\nafter the dialog"));
    const std::optional<SelectionList> answer = app.answers().try_take();
    QVERIFY(answer);
    QCOMPARE(*answer, (SelectionList{"https://site.test/about", "https://site.test/",
                                     "https://site.test/search?q=a&page=2"}));
    // One map gives one answer, so nothing may be left after the first is taken.
    QVERIFY(!app.answers().try_take());
}

// An update shows the new map with only the addresses it was told ticked; a category box is ticked when
// all its addresses are, and still ticks or unticks them all.
void SelectionDialogTest::earlier_choices_start_ticked() {
    ScriptedDialogs dialogs;
    App app(dialogs, no_worker);
    const SelectionList ticked = {"https://site.test/products/a", "https://site.test/products/b",
                                  "https://site.test/"};
    const auto answers = run_dialog(
        app, SITE,
        [](QDialog* dialog) {
            const QList<QCheckBox*> categories = boxes(dialog, QStringLiteral("category"));
            // Products has both its addresses in `ticked`, Company has none, and Other has the
            // root page but not the search page, so only Products starts ticked.
            QCOMPARE(ticks(categories), (QList<bool>{true, false, false}));
            QCOMPARE(ticks(boxes(dialog, QStringLiteral("address"))),
                     (QList<bool>{true, true, false, true, false}));
            click(categories[1]);  // Company on
            QTest::mouseClick(confirm_button(dialog), Qt::LeftButton);
        },
        ticked);
    QCOMPARE(answers.size(), std::size_t{1});
    // The about page was ticked last but stands before the root page: the order comes from the
    // map, not from `ticked` or the clicks.
    QCOMPARE(answers[0], (SelectionList{"https://site.test/products/a", "https://site.test/products/b",
                                        "https://site.test/about", "https://site.test/"}));
}

// Supplies main with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SelectionDialogTest)
#include "selection_dialog_test.moc"
