#include <QApplication>
#include <QLoggingCategory>

#include "net/network_library.h"
#include "pipeline/pipeline.h"
#include "ui/app.h"
#include "ui/dialogs.h"
#include "ui/remembered_form.h"

int main(int argc, char** argv) {
    const vornquist::NetworkLibrary network;
    // Libraries may report at the informational level; the program's own progress goes to the console.
    // Qt's repaint trace is the exception: it is a tool for debugging Qt itself, and at this level it
    // would write several lines for every frame.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=true\nqt.widgets.painting.info=false"));

    QApplication application(argc, argv);
    vornquist::QtDialogs dialogs;
    vornquist::App app(dialogs, vornquist::work, vornquist::desktop_settings());
    return vornquist::finish_after_main_loop(app, application.exec());
}
