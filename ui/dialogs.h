#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace vornquist {

// Every prompt and message box the main window shows, and the desktop's file manager, go through this
// interface, so that a test can answer them from a script instead of a person. `QtDialogs` is the real
// one.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // An integer prompt that accepts only whole numbers from `minimum` to `maximum`; nothing when the
    // user cancels.
    virtual std::optional<int> ask_integer(QWidget* owner, const QString& title, const QString& prompt,
                                           int minimum, int maximum) = 0;
    // A one-line text prompt; nothing when the user cancels.
    virtual std::optional<QString> ask_text(QWidget* owner, const QString& title, const QString& prompt) = 0;
    // A folder chooser opened at `start`; an empty text when the user cancels.
    virtual QString choose_folder(QWidget* owner, const QString& start) = 0;
    virtual void show_information(QWidget* owner, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* owner, const QString& title, const QString& text) = 0;
    // A question answered with one of `buttons`, the last of which cancels: the position of the button
    // pressed, or nothing when the last one was pressed or the box was closed.
    virtual std::optional<int> ask_choice(QWidget* owner, const QString& title, const QString& text,
                                          const QStringList& buttons) = 0;
    // Shows `folder` in the desktop's file manager; false when no program could be started for it.
    virtual bool open_folder(QWidget* owner, const QString& folder) = 0;
};

// The toolkit's own modal dialogs (QInputDialog, QFileDialog and QMessageBox) and QDesktopServices.
class QtDialogs final : public Dialogs {
public:
    std::optional<int> ask_integer(QWidget* owner, const QString& title, const QString& prompt, int minimum,
                                   int maximum) override;
    std::optional<QString> ask_text(QWidget* owner, const QString& title, const QString& prompt) override;
    QString choose_folder(QWidget* owner, const QString& start) override;
    void show_information(QWidget* owner, const QString& title, const QString& text) override;
    void show_error(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<int> ask_choice(QWidget* owner, const QString& title, const QString& text,
                                  const QStringList& buttons) override;
    bool open_folder(QWidget* owner, const QString& folder) override;
};

}  // namespace vornquist
