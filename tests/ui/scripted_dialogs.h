#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "ui/dialogs.h"

class QWidget;

namespace vornquist::testing {

// One prompt or message box that the window asked for.
struct DialogCall {
    QString kind;  // "integer", "text", "folder", "information", "error", "choice" or "open folder"
    QWidget* owner = nullptr;
    QString title;
    QString text;  // the prompt, the start folder, the message or the folder opened
    int minimum = 0;
    int maximum = 0;
    QStringList buttons{};  // of a question
};

// Answers prompts from scripted queues (an exhausted queue answers like a cancelled prompt) and records
// every call. `on_message` runs while a message box would be on screen, `on_choice` while a question
// would be.
class ScriptedDialogs final : public Dialogs {
public:
    std::deque<std::optional<int>> integers;
    std::deque<std::optional<QString>> texts;
    std::deque<QString> folders;
    std::deque<std::optional<int>> choices;
    bool folder_opens = true;  // whether a file manager starts for "Open folder"
    std::vector<DialogCall> calls;
    std::function<void(const DialogCall&)> on_message;
    std::function<void(const DialogCall&)> on_choice;

    std::optional<int> ask_integer(QWidget* owner, const QString& title, const QString& prompt, int minimum,
                                   int maximum) override {
        calls.push_back({QStringLiteral("integer"), owner, title, prompt, minimum, maximum});
        return next(integers, std::optional<int>());
    }

    std::optional<QString> ask_text(QWidget* owner, const QString& title, const QString& prompt) override {
        calls.push_back({QStringLiteral("text"), owner, title, prompt});
        if (texts.empty() || !texts.front()) {
            if (!texts.empty()) {
                texts.pop_front();
            }
            return std::nullopt;
        }
        // Taken apart by hand: GCC 12 misreads a copied optional<QString> as uninitialised.
        QString text = *texts.front();
        texts.pop_front();
        return text;
    }

    QString choose_folder(QWidget* owner, const QString& start) override {
        calls.push_back({QStringLiteral("folder"), owner, QString(), start});
        return next(folders, QString());
    }

    void show_information(QWidget* owner, const QString& title, const QString& text) override {
        message({QStringLiteral("information"), owner, title, text});
    }

    void show_error(QWidget* owner, const QString& title, const QString& text) override {
        message({QStringLiteral("error"), owner, title, text});
    }

    std::optional<int> ask_choice(QWidget* owner, const QString& title, const QString& text,
                                  const QStringList& buttons) override {
        calls.push_back({QStringLiteral("choice"), owner, title, text, 0, 0, buttons});
        if (on_choice) {
            on_choice(calls.back());
        }
        return next(choices, std::optional<int>());
    }

    bool open_folder(QWidget* owner, const QString& folder) override {
        calls.push_back({QStringLiteral("open folder"), owner, QString(), folder});
        return folder_opens;
    }

    // The calls of one kind, in order.
    std::vector<DialogCall> of_kind(const QString& kind) const {
        std::vector<DialogCall> found;
        for (const DialogCall& call : calls) {
            if (call.kind == kind) {
                found.push_back(call);
            }
        }
        return found;
    }

private:
    template <typename T>
    static T next(std::deque<T>& answers, T cancelled) {
        if (answers.empty()) {
            return cancelled;
        }
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

    void message(const DialogCall& call) {
        calls.push_back(call);
        if (on_message) {
            on_message(call);
        }
    }
};

}  // namespace vornquist::testing
