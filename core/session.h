#pragma once

// The exchanges of one window over its one endpoint, and everything that may happen while one
// of them waits for its answer.
//
// A press of "Send Message" runs an exchange at once (the window's events keep being handled
// during its wait). A press during the wait is remembered, once, and runs after the outcome
// line with the field texts of that moment. A change of the port text during the wait is
// applied after the outcome line, with the last text. A close during the wait comes after the
// outcome line and drops what was remembered. Nothing else touches the endpoint while an
// exchange owns it.

#include "core/runexchange.h"

#include <functional>
#include <memory>

namespace core {

class ExchangeSession
{
public:
    // What the session needs of the window.
    struct Hooks
    {
        std::function<ExchangeRequest()> request;            // the field texts of the moment
        LineSink appendLine;                                 // the log
        std::function<void(const QString &message)> showError;    // the error box
        std::function<void(const QString &text)> showMessage;     // the plain message box
        std::function<void(qint32 port)> portApplied;        // the Port label
        std::function<void()> close;                         // the window closes now
        std::function<void(bool busy)> busy;                 // optional: a busy cursor
        std::function<void()> finished;                      // optional: an exchange ended
        // optional: each exchange as a record, also one that failed, after its outcome line
        // (before its error box)
        std::function<void(const ExchangeRecord &record)> recorded;
        // optional: the rule the answer is judged by (the entry the exchange is for), asked with
        // the request
        std::function<std::shared_ptr<const AnswerRule>()> answerRule;
    };

    ExchangeSession(UdpEndpoint &endpoint, Hooks hooks);

    // A press of "Send Message".
    void send();
    // The port field's text changed: close the endpoint, store the port, open it anew. Any text
    // that is no port in 0..65535, or an endpoint that cannot be opened, brings up the plain
    // message "Keine Zahl zwischen 0 und 9999".
    void changePort(const QString &text);
    // A close of the window. True: close now. False: it comes after the outcome line.
    bool requestClose();

    bool running() const { return m_running; }
    bool closePending() const { return m_closePending; }
    // The outcome of the last exchange that did not fail.
    const ExchangeOutcome &lastOutcome() const { return m_lastOutcome; }

private:
    void runOne();
    void applyPort(const QString &text);

    UdpEndpoint &m_endpoint;
    Hooks m_hooks;
    ExchangeOutcome m_lastOutcome;
    bool m_running = false;
    bool m_sendPending = false;
    bool m_closePending = false;
    bool m_portPending = false;
    QString m_pendingPortText;
};

} // namespace core
