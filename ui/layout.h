#pragma once

#include <QString>

class QBoxLayout;
class QGridLayout;
class QWidget;

namespace vornquist {

// Space kept free around a widget, in pixels, outside the widget itself.
struct Gaps {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

inline Gaps horizontal_vertical(int horizontal, int vertical) {
    return {horizontal, vertical, horizontal, vertical};
}

// Where a widget sits in the space it is given: centred at its natural size, against the left edge at
// its natural size, or stretched over the whole width.
enum class Sticky { centre, west, stretched };

// Puts `widget` into a grid cell (spanning `column_span` columns) with `gaps` around it. The grid itself
// should have no spacing, so that the gaps alone set the distances.
void place(QGridLayout* grid, QWidget* widget, int row, int column, Gaps gaps, Sticky sticky,
           int column_span = 1);

// Adds `widget` to a vertical or horizontal stack with `gaps` around it.
void stack(QBoxLayout* box, QWidget* widget, Gaps gaps, Sticky sticky, int stretch = 0);

// `text` as a button or check box shows it: a "&" would otherwise mark a keyboard shortcut and vanish.
QString literal_text(QString text);

}  // namespace vornquist
