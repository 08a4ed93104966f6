#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QStyle;

namespace vornquist {

// The five colour roles of the window, each with a dark and a light value.
struct ThemeColours {
    QColor base_bg;     // base background
    QColor input_bg;    // fields, the console and check-box indicators
    QColor btn_bg;      // buttons and the drop-down arrow
    QColor btn_active;  // a button under the pointer
    QColor fg;          // text
};

ThemeColours theme_colours(bool dark_theme);

// Text of disabled widgets in both themes: dim enough to read as unavailable on either background.
inline constexpr const char* DISABLED_TEXT = "#71717a";

// The style sheet and palette that colour every widget of the application for one theme.
QString window_style_sheet(const ThemeColours& colours);
QPalette window_palette(const ThemeColours& colours);

// The page selection dialog's own colours: backgrounds, text and check-box indicators.
QString selection_style_sheet(const ThemeColours& colours);

// Qt's flat built-in style (Fusion), whose colours, borders and edges all follow the palette and the
// style sheet, showing masked characters as "•". Falls back to the platform's default style when Fusion
// is missing.
QStyle* create_flat_style();

// Lets the family "Segoe UI", which Linux desktops rarely have, resolve to an installed sans-serif font.
void register_font_substitutes();

}  // namespace vornquist
