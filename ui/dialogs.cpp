/*
 * Each method runs one of Qt's modal helpers and turns its result into the plain value or empty
 * optional that the interface promises. The static helpers block until the user answers, so no
 * state is kept between calls. Only the multiple-choice question builds its own message box,
 * because it must map the pressed button back to a position.
 */
#include "ui/dialogs.h"

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace vornquist {

std::optional<int> QtDialogs::ask_integer(QWidget* owner, const QString& title, const QString& prompt,
                                          int minimum, int maximum) {
    bool accepted = false;
    // The prompt opens at `minimum` and steps by 1. A cancelled prompt returns that same starting
    // number, so only `accepted` tells a cancel from a real answer of `minimum`.
    const int value = QInputDialog::getInt(owner, title, prompt, minimum, minimum, maximum, 1, &accepted);
    if (!accepted) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> QtDialogs::ask_text(QWidget* owner, const QString& title, const QString& prompt) {
    bool accepted = false;
    QString text = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, QString(), &accepted);
    // An empty text is a valid answer when confirmed, so cancelling is told by the flag and not by
    // the text.
    if (!accepted) {
        return std::nullopt;
    }
    return text;
}

QString QtDialogs::choose_folder(QWidget* owner, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, QString(), start);
}

void QtDialogs::show_information(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::information(owner, title, text);
}

void QtDialogs::show_error(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::critical(owner, title, text);
}

std::optional<int> QtDialogs::ask_choice(QWidget* owner, const QString& title, const QString& text,
                                         const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    std::vector<QAbstractButton*> made;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const bool cancels = i + 1 == buttons.size();
        made.push_back(
            box.addButton(buttons[i], cancels ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
        if (cancels) {
            // Escape and closing the box then count as pressing the last button.
            box.setEscapeButton(made.back());
        }
    }
    if (!made.empty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(made.front()));
    }
    box.exec();
    const auto pressed = std::find(made.begin(), made.end(), box.clickedButton());
    // The end test comes first, so that `pressed + 1` is never formed past the end. With three
    // buttons, the second gives 1 and the third gives nothing; a single button can only cancel.
    if (pressed == made.end() || pressed + 1 == made.end()) {
        return std::nullopt;
    }
    return static_cast<int>(pressed - made.begin());
}

bool QtDialogs::open_folder(QWidget*, const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace vornquist
