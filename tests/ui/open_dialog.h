#pragma once

#include <functional>

#include <QDialog>
#include <QTimer>

#include "ui/app.h"

namespace vornquist::testing {

// Calls `act` with the page selection dialog once the event pump has put it on screen, polling from the
// event loop meanwhile. Schedule it before the call that opens the dialog, which does not return while
// the dialog is open.
inline void when_dialog_opens(const App& app, std::function<void(QDialog*)> act) {
    QDialog* dialog = app.selection_dialog();
    if (!dialog || !dialog->isVisible()) {
        QTimer::singleShot(5, [&app, act] { when_dialog_opens(app, act); });
        return;
    }
    act(dialog);
}

}  // namespace vornquist::testing
