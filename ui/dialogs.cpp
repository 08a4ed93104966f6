#include "ui/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace vornquist {

std::optional<int> QtDialogs::ask_integer(QWidget* owner, const QString& title, const QString& prompt,
                                          int minimum, int maximum) {
    bool accepted = false;
    const int value = QInputDialog::getInt(owner, title, prompt, minimum, minimum, maximum, 1, &accepted);
    if (!accepted) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> QtDialogs::ask_text(QWidget* owner, const QString& title, const QString& prompt) {
    bool accepted = false;
    QString text = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, QString(), &accepted);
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

}  // namespace vornquist
