#pragma once

#include <QString>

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

    const QString &title() const { return m_title; }

private:
    QString m_title;
};
