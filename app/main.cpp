#include <curl/curl.h>

#include <QApplication>
#include <QLoggingCategory>

#include "pipeline/pipeline.h"
#include "ui/app.h"
#include "ui/dialogs.h"

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Libraries may report at the informational level; the program's own progress goes to the console.
    // Qt's repaint trace is the exception: it is a tool for debugging Qt itself, and at this level it
    // would write several lines for every frame.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=true\nqt.widgets.painting.info=false"));

    QApplication application(argc, argv);
    vornquist::QtDialogs dialogs;
    vornquist::App app(dialogs, vornquist::work);
    const int exit_code = vornquist::finish_after_main_loop(app, application.exec());
    curl_global_cleanup();
    return exit_code;
}
