#include "ui/app.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <QCheckBox>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/layout.h"
#include "ui/text_conversion.h"
#include "ui/theme.h"

namespace vornquist {

namespace {

constexpr int TOPMOST_MS = 200;

// The dialog itself: Escape does not close it, since one stray key press would throw away a mapping
// that may have taken many minutes. Only the confirm button and the window's close control end it.
class SelectionDialog final : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

// A check box of the list: ticked, with the dialog's colours also under the pointer. It takes no
// keyboard focus, so Tab never draws a focus frame on it; focus stays with the confirm button.
QCheckBox* list_box(const QString& text, const ThemeColours& colours) {
    auto* box = new QCheckBox(literal_text(text));
    box->setChecked(true);
    box->setFocusPolicy(Qt::NoFocus);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, colours.base_bg);
    palette.setColor(QPalette::WindowText, colours.fg);
    palette.setColor(QPalette::Base, colours.input_bg);  // the indicator's fill
    box->setPalette(palette);
    return box;
}

// A scroll bar beside the list area, coupled to it both ways, so that it can run down the dialog's
// whole right edge while the list area leaves room for the button row.
QScrollBar* coupled_scroll_bar(QScrollArea* area) {
    QScrollBar* inner = area->verticalScrollBar();
    auto* bar = new QScrollBar(Qt::Vertical);
    bar->setRange(inner->minimum(), inner->maximum());
    bar->setPageStep(inner->pageStep());
    bar->setSingleStep(inner->singleStep());
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, [bar, inner](int minimum, int maximum) {
        bar->setPageStep(inner->pageStep());
        bar->setRange(minimum, maximum);
    });
    QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    return bar;
}

// The row under the list: the button that confirms the selection, at the right.
QFrame* confirm_row(QDialog& dialog) {
    auto* button_row = new QFrame;
    auto* buttons = new QHBoxLayout(button_row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    auto* confirm = new QPushButton(literal_text(QStringLiteral("Confirm Selection & Begin Processing")));
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);  // Enter confirms
    QObject::connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(confirm);
    return button_row;
}

// Above every other window at first, so that it is seen; then an ordinary dialog over the main window.
// The flag is taken back from the window system directly, which keeps the dialog mapped: changing the
// widget's flags would hide and show it again.
void drop_topmost_later(QDialog& dialog) {
    QTimer::singleShot(TOPMOST_MS, &dialog, [&dialog] {
        const Qt::WindowFlags flags = dialog.windowFlags() & ~Qt::WindowStaysOnTopHint;
        dialog.overrideWindowFlags(flags);
        if (QWindow* handle = dialog.windowHandle()) {
            handle->setFlags(flags);
        }
    });
}

}  // namespace

void App::add_selection_boxes(const CategoryMap& categories, const std::optional<SelectionList>& ticked,
                              QBoxLayout* items, QDialog& dialog) {
    const ThemeColours colours = theme_colours(dark_theme());
    std::unordered_set<std::string> ticked_addresses;
    if (ticked) {
        ticked_addresses.insert(ticked->begin(), ticked->end());
    }
    const auto starts_ticked = [&](const std::string& address) {
        return !ticked || ticked_addresses.contains(address);
    };
    url_vars_.clear();
    // Where each address stands in `url_vars_`: an address listed twice has one tick, shown by both boxes.
    std::unordered_map<std::string, std::size_t> index_of;
    std::unordered_map<std::size_t, QCheckBox*> first_box;
    QFont category_font(QStringLiteral("Segoe UI"), 11, QFont::Bold);
    for (const auto& [category, addresses] : categories) {
        if (addresses.empty()) {
            continue;
        }
        QCheckBox* category_box =
            list_box(QStringLiteral("📂 %1 (%2 links)").arg(qt_text(category)).arg(addresses.size()), colours);
        category_box->setObjectName(QStringLiteral("category"));
        category_box->setFont(category_font);
        category_box->setChecked(std::all_of(addresses.begin(), addresses.end(), starts_ticked));
        stack(items, category_box, Gaps{0, 15, 0, 5}, Sticky::west);

        std::vector<QCheckBox*> address_boxes;
        for (const std::string& address : addresses) {
            QCheckBox* box = list_box(qt_text(address), colours);
            box->setObjectName(QStringLiteral("address"));
            box->setChecked(starts_ticked(address));
            stack(items, box, horizontal_vertical(25, 2), Sticky::west);
            address_boxes.push_back(box);

            const auto [entry, is_new] = index_of.try_emplace(address, url_vars_.size());
            const std::size_t index = entry->second;
            if (is_new) {
                url_vars_.emplace_back(address, starts_ticked(address));
                first_box.emplace(index, box);
            } else {
                QCheckBox* twin = first_box.at(index);
                QObject::connect(box, &QCheckBox::toggled, twin, &QCheckBox::setChecked);
                QObject::connect(twin, &QCheckBox::toggled, box, &QCheckBox::setChecked);
            }
            QObject::connect(box, &QCheckBox::toggled, &dialog,
                             [this, index](bool ticked) { url_vars_[index].second = ticked; });
        }
        // A click on the category gives every address of it the category's new state.
        QObject::connect(category_box, &QCheckBox::clicked, &dialog, [address_boxes](bool ticked) {
            for (QCheckBox* box : address_boxes) {
                box->setChecked(ticked);
            }
        });
    }
}

void App::select_categories(const CategoryMap& categories, const std::optional<SelectionList>& ticked) {
    const ThemeColours colours = theme_colours(dark_theme());

    SelectionDialog dialog(window_.get(), Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog.setWindowTitle(QStringLiteral("Sitemap - Select Pages to Scrape"));
    dialog.resize(800, 600);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setStyleSheet(selection_style_sheet(colours));
    selection_dialog_ = &dialog;

    auto* rows = new QVBoxLayout(&dialog);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* heading = new QLabel(
        QStringLiteral("Sitemap generated. Uncheck entire categories or specific pages to skip them:"));
    heading->setObjectName(QStringLiteral("heading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    stack(rows, heading, Gaps{10, 10, 10, 5}, Sticky::west);

    // Below the heading: the list area above the button row on the left, the scroll bar on the right.
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    body->addLayout(left, 1);
    rows->addLayout(body, 1);

    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("list_area"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list keeps its natural size: wider addresses are cut off at the right edge.
    area->setWidgetResizable(false);
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stack(left, area, horizontal_vertical(10, 5), Sticky::stretched, 1);

    auto* list = new QFrame;
    list->setObjectName(QStringLiteral("selection_list"));
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);

    add_selection_boxes(categories, ticked, items, dialog);
    area->setWidget(list);
    list->adjustSize();

    body->addWidget(coupled_scroll_bar(area));

    QFrame* button_row = confirm_row(dialog);
    stack(left, button_row, horizontal_vertical(10, 10), Sticky::stretched);

    drop_topmost_later(dialog);

    // The worker waits for exactly one list: the ticked addresses on confirmation, an empty one when
    // the dialog is closed through the window's close control, which ends the run.
    const int outcome = dialog.exec();
    selection_dialog_.clear();
    SelectionList selection;
    if (outcome == QDialog::Accepted) {
        for (const auto& [address, ticked] : url_vars_) {
            if (ticked) {
                selection.push_back(address);
            }
        }
    }
    channels_.answers->put(std::move(selection));
}

}  // namespace vornquist
