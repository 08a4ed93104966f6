/*
 * Builds the look of the windows in two layers: a proxy style over Fusion for details drawn in
 * code, and a palette and style sheets filled from one ThemeColours value. The palette and both
 * sheets take their colours from that value, except for DISABLED_TEXT, which is the same in both
 * themes. The layers meet in the indicators, whose edge is mixed from the Text and Base roles of
 * the palette in use. The sheets are templates with @ markers, and a marker without its replace
 * call would reach Qt unchanged.
 */
#include "ui/theme.h"

#include <QFont>
#include <QPainter>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleOption>
#include <QStyleFactory>

namespace vornquist {

namespace {

// Fusion draws the edge of check-box and radio indicators a shade darker than the window, which on
// the dark background cannot be seen: an unticked box looked like an empty patch. The edge is drawn
// again over Fusion's own, in a colour between the text and the indicator's fill that stands out
// from the fill and from the background in both themes; with keyboard focus it takes the text colour.
QColor indicator_edge(const QStyleOption& option) {
    const QColor text = option.palette.color(QPalette::Text);
    // Both flags are needed: State_HasFocus alone would also be set after a mouse click, and the
    // edge would then jump to the text colour.
    const bool keyboard_focus = option.state.testFlag(QStyle::State_HasFocus) &&
                                option.state.testFlag(QStyle::State_KeyboardFocusChange);
    if (keyboard_focus) {
        return text;
    }
    const QColor fill = option.palette.color(QPalette::Base);
    constexpr double TEXT_SHARE = 0.65;
    // The two shares add up to 1, so each channel lands between its text and fill values. On the 0
    // to 255 scale, text 212 over fill 9 gives 0.65 * 212 + 0.35 * 9, about 141.
    const auto mix = [&](float text_part, float fill_part) {
        return static_cast<float>(TEXT_SHARE * text_part + (1 - TEXT_SHARE) * fill_part);
    };
    return QColor::fromRgbF(mix(text.redF(), fill.redF()), mix(text.greenF(), fill.greenF()),
                            mix(text.blueF(), fill.blueF()));
}

// Fusion with a bullet as the mask of password fields and indicators with a visible edge; everything
// else is Fusion's own.
class FlatStyle final : public QProxyStyle {
public:
    // QProxyStyle takes ownership of `base`, so the caller must not delete it.
    explicit FlatStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Fusion draws first, fill and tick mark included; the new edge must come afterwards or it
        // would be painted over.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
            return;
        }
        // The pen, brush, render hint and shift set below would otherwise leak into whatever is
        // drawn next with the same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(indicator_edge(*option), 1));
        const QRect& rect = option->rect;
        // The same outline as Fusion's: a square on the pixel grid, a circle about the shifted centre.
        if (element == PE_IndicatorCheckBox) {
            // With antialiasing, a pen one pixel wide on whole coordinates blurs over two pixels;
            // the half-pixel shift centres it on one. The rectangle shrinks by one because its
            // outline adds a pixel: a box 16 wide is drawn as 15, from 0.5 to 15.5, and covers
            // pixels 0 to 15.
            painter->translate(0.5, 0.5);
            painter->drawRect(rect.adjusted(0, 0, -1, -1));
        } else {
            // An even width is first rounded up to odd, so the radius ends in a half. For a width
            // of 16 at the origin it is 17 / 2 - 1 = 7.5; the integer centre 7 moves to 8, and the
            // circle runs from 0.5 to 15.5. The height is not consulted, so the indicator is taken
            // to be square.
            const qreal radius = (rect.width() + (rect.width() + 1) % 2) / 2.0 - 1;
            painter->drawEllipse(QPointF(rect.center() + QPoint(1, 1)), radius, radius);
        }
        painter->restore();
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* result) const override {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return 0x2022;
        }
        return QProxyStyle::styleHint(hint, option, widget, result);
    }
};

// Gives the #rrggbb form that style sheets accept; an alpha value would be dropped.
QString name(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

}  // namespace

// The colours fill the struct by position, so both lists must follow the order of its fields. They
// share one type, and the compiler would not notice a swap.
ThemeColours theme_colours(bool dark_theme) {
    if (dark_theme) {
        return {QColor("#18181b"), QColor("#09090b"), QColor("#27272a"), QColor("#3f3f46"),
                QColor("#d4d4d8")};
    }
    return {QColor("#f4f4f5"), QColor("#ffffff"), QColor("#e4e4e7"), QColor("#d4d4d8"), QColor("#18181b")};
}

QString window_style_sheet(const ThemeColours& colours) {
    // Rules with a # match object names, so renaming such a widget silently loses its style. The
    // combo box arrow is a triangle made of borders around an empty box: the side borders vanish
    // because they share @button with the drop-down behind them, so those colours must change
    // together.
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
QProgressBar#progress { background-color: @input; border: 0px; }
QProgressBar#progress::chunk { background-color: @fg; }
)");
    // The replacements run one after another on the same string. No marker is the beginning of
    // another; a new one starting with @fg, for example, would be damaged by the @fg step if
    // replaced after it.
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
    // DISABLED_TEXT is parsed as a colour here but pasted as text into the window's sheet, so it
    // must be valid in both notations.
    palette.setColor(QPalette::PlaceholderText, QColor(DISABLED_TEXT));
    // This has to follow the calls above: setColor without a group also writes the Disabled group
    // and would overwrite these greyed texts.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(DISABLED_TEXT));
    }
    return palette;
}

// The viewport is addressed by the object name Qt gives it, since it paints a background of its
// own inside the scroll area. The name selection_list must match the one App::select_categories
// sets.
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

// The caller receives ownership of the new style, which in turn owns the Fusion style inside it.
QStyle* create_flat_style() {
    return new FlatStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// The substitution table is shared by the whole application, so one call serves both the group box
// font in the sheet and the fonts built in the selection dialog. The families are candidates in
// the order listed, for systems where the requested one is not installed.
void register_font_substitutes() {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Noto Sans"), QStringLiteral("Sans Serif")});
}

}  // namespace vornquist
