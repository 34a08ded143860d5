#pragma once

#include "core/roundschedule.h"

#include <QString>

#include <optional>

// The boxes in which the console speaks to the operator outside the log, and the one dialog in
// which it asks for a file. The window is given one in its constructor; tests give it a
// recorder, the program gives it QtMessageService.
class MessageService
{
public:
    virtual ~MessageService() = default;

    // The error box for an error that left a handler: the message with the full stop rule of
    // core::errorBoxText(), the error icon, one OK button. Returns when it has been closed.
    virtual void showError(const QString &message) = 0;

    // The plain message box: the text, no icon, one "OK" that is the default and the Esc button,
    // centred on the screen. Returns when it has been closed.
    virtual void showMessage(const QString &text) = 0;

    // The start-up error report: caption "Anwendungsfehler", the error icon, no owner window.
    virtual void showStartupError(const QString &text) = 0;

    // The dialog for a file to save to, with the caption and the suggested path; it asks before
    // an existing file is replaced. Returns the path chosen, or an empty text when the operator
    // cancelled. Nothing is written by the dialog's caller before it returns.
    virtual QString chooseSaveFile(const QString &caption, const QString &suggestedPath) = 0;

    // The dialog for a file to read, with the caption, starting in folder. Returns the path
    // chosen, or an empty text when the operator cancelled. (A service without it cancels.)
    virtual QString chooseOpenFile(const QString &caption, const QString &folder)
    {
        Q_UNUSED(caption);
        Q_UNUSED(folder);
        return {};
    }

    // A question with two buttons: true for accept, false for reject, which is the default button
    // and what Esc and the close box give. (A service without it says no.)
    virtual bool ask(const QString &text, const QString &accept, const QString &reject)
    {
        Q_UNUSED(text);
        Q_UNUSED(accept);
        Q_UNUSED(reject);
        return false;
    }

    // The dialog of "Wiederholt senden": interval and count, starting from suggested. Returns
    // what the operator chose, or std::nullopt when cancelled. (A service without it cancels.)
    virtual std::optional<core::RepeatSettings> askRepeat(const core::RepeatSettings &suggested)
    {
        Q_UNUSED(suggested);
        return std::nullopt;
    }
};

// The real boxes, modal for the whole application and without an owner window, so that they
// stand centred on the screen whether the window is shown yet or not.
class QtMessageService : public MessageService
{
public:
    // title: the caption of the error box and of the plain message box.
    explicit QtMessageService(QString title);

    void showError(const QString &message) override;
    void showMessage(const QString &text) override;
    void showStartupError(const QString &text) override;
    QString chooseSaveFile(const QString &caption, const QString &suggestedPath) override;
    QString chooseOpenFile(const QString &caption, const QString &folder) override;
    bool ask(const QString &text, const QString &accept, const QString &reject) override;
    std::optional<core::RepeatSettings> askRepeat(const core::RepeatSettings &suggested) override;

    const QString &title() const { return m_title; }

private:
    QString m_title;
};
