/*
 * Wraps each widget in a small box layout that carries its gaps and alignment, then adds that box
 * to a grid or a linear layout.
 */
#include "ui/layout.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QWidget>

namespace vornquist {

namespace {

Qt::Alignment alignment_of(Sticky sticky) {
    switch (sticky) {
        case Sticky::west:
            return Qt::AlignLeft | Qt::AlignVCenter;
        case Sticky::stretched:
            // No alignment flags let the widget fill its cell; any flag would hold it to its size
            // hint in that direction.
            return {};
        case Sticky::centre:
            break;
    }
    return Qt::AlignCenter;
}

// A one-widget box whose margins are the gaps: layouts have no per-item margins of their own.
QBoxLayout* cell_with_gaps(QWidget* widget, Gaps gaps, Sticky sticky) {
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(gaps.left, gaps.top, gaps.right, gaps.bottom);
    cell->setSpacing(0);
    cell->addWidget(widget, 0, alignment_of(sticky));
    return cell;
}

}  // namespace

void place(QGridLayout* grid, QWidget* widget, int row, int column, Gaps gaps, Sticky sticky,
           int column_span) {
    grid->addLayout(cell_with_gaps(widget, gaps, sticky), row, column, 1, column_span);
}

void stack(QBoxLayout* box, QWidget* widget, Gaps gaps, Sticky sticky, int stretch) {
    box->addLayout(cell_with_gaps(widget, gaps, sticky), stretch);
}

// Qt reads a single ampersand in a button's text as a shortcut marker, so "Q&A" becomes "Q&&A" to
// be shown as "Q&A". Apply it once only, as a second pass would double the ampersands again.
QString literal_text(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace vornquist
