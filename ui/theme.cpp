#include "ui/theme.h"

#include <QFont>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleFactory>

namespace vornquist {

namespace {

// Fusion with a bullet as the mask of password fields; every other hint is Fusion's own.
class FlatStyle final : public QProxyStyle {
public:
    explicit FlatStyle(QStyle* base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* result) const override {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return 0x2022;
        }
        return QProxyStyle::styleHint(hint, option, widget, result);
    }
};

QString name(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

}  // namespace

ThemeColours theme_colours(bool dark_theme) {
    if (dark_theme) {
        return {QColor("#18181b"), QColor("#09090b"), QColor("#27272a"), QColor("#3f3f46"),
                QColor("#d4d4d8")};
    }
    return {QColor("#f4f4f5"), QColor("#ffffff"), QColor("#e4e4e7"), QColor("#d4d4d8"), QColor("#18181b")};
}

QString window_style_sheet(const ThemeColours& colours) {
    QString sheet = QStringLiteral(R"(
QWidget#main_window, QDialog { background-color: @base; color: @fg; }
QFrame, QLabel { background-color: @base; color: @fg; border: 0px; }
QGroupBox {
    background-color: @base; border: 0px; margin-top: 1.6em; font: bold 9pt "Segoe UI";
}
QGroupBox::title {
    subcontrol-origin: margin; subcontrol-position: top left; left: 0px; padding: 0px;
    color: @fg; background-color: @base;
}
QPushButton { background-color: @button; color: @fg; border: 0px; padding: 4px 10px; min-width: 4em; }
QPushButton:hover, QPushButton:pressed { background-color: @active; }
QPushButton:disabled { background-color: @button; color: @disabled; }
QLineEdit {
    background-color: @input; color: @fg; border: 0px; padding: 4px;
    selection-background-color: @active; selection-color: @fg;
}
QLineEdit:disabled { color: @disabled; }
QComboBox { background-color: @input; color: @fg; border: 0px; padding: 4px; }
QComboBox:disabled { color: @disabled; }
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: top right; width: 18px; border: 0px;
    background-color: @button;
}
QComboBox::down-arrow {
    image: none; width: 0px; height: 0px;
    border-left: 4px solid @button; border-right: 4px solid @button; border-top: 5px solid @fg;
}
QComboBox QAbstractItemView {
    background-color: @input; color: @fg; border: 0px;
    selection-background-color: @active; selection-color: @fg;
}
/* No background of their own: they show the frame's, and the indicator keeps the field colour. */
QCheckBox, QRadioButton { color: @fg; }
QCheckBox:disabled, QRadioButton:disabled, QLabel:disabled { color: @disabled; }
QAbstractItemView { background-color: @input; color: @fg; }
QPlainTextEdit#console { background-color: @input; color: @fg; border: 0px; }
)");
    sheet.replace("@base", name(colours.base_bg))
        .replace("@input", name(colours.input_bg))
        .replace("@button", name(colours.btn_bg))
        .replace("@active", name(colours.btn_active))
        .replace("@fg", name(colours.fg))
        .replace("@disabled", DISABLED_TEXT);
    return sheet;
}

QPalette window_palette(const ThemeColours& colours) {
    // Starting from the button and window colours gives Fusion's bevels (scroll bars, indicators)
    // shades that match the theme.
    QPalette palette(colours.btn_bg, colours.base_bg);
    palette.setColor(QPalette::WindowText, colours.fg);
    palette.setColor(QPalette::Base, colours.input_bg);
    palette.setColor(QPalette::AlternateBase, colours.base_bg);
    palette.setColor(QPalette::Text, colours.fg);
    palette.setColor(QPalette::ButtonText, colours.fg);
    palette.setColor(QPalette::BrightText, colours.fg);
    palette.setColor(QPalette::Highlight, colours.btn_active);
    palette.setColor(QPalette::HighlightedText, colours.fg);
    palette.setColor(QPalette::ToolTipBase, colours.btn_bg);
    palette.setColor(QPalette::ToolTipText, colours.fg);
    palette.setColor(QPalette::PlaceholderText, QColor(DISABLED_TEXT));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(DISABLED_TEXT));
    }
    return palette;
}

QString selection_style_sheet(const ThemeColours& colours) {
    QString sheet = QStringLiteral(R"(
QDialog, QScrollArea, QWidget#qt_scrollarea_viewport, QFrame#selection_list {
    background-color: @base; border: 0px;
}
QCheckBox, QCheckBox:hover { color: @fg; border: 0px; }
)");
    sheet.replace("@base", name(colours.base_bg)).replace("@fg", name(colours.fg));
    return sheet;
}

QStyle* create_flat_style() {
    return new FlatStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void register_font_substitutes() {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Noto Sans"), QStringLiteral("Sans Serif")});
}

}  // namespace vornquist
