#pragma once

// The bridge's log: one line per event on standard error, as text
//
//     2027-01-02T16:18:54.123Z poll vorlauf: answer 21.5
//
// or with --json one JSON object a line: time, event, entity, outcome, value (a number where
// one was read, else a text or null) and detail where there is one. Texts from the network or
// the broker are escaped, so a line stays one inert line. Nothing secret is ever given to it.

#include <QByteArray>
#include <QString>

#include <functional>

namespace udpbridge {

struct LogLine
{
    QString event;    // "start", "connect", "disconnect", "poll", "set", "press", "command", ...
    QString entity;   // a slug, a module, the broker; empty: none
    QString outcome;  // "answer", "no-answer", "failure", "unexpected", "refused", "online", ...
    QString value;    // empty: none
    bool number = false;  // value is a plain decimal number
    QString detail;   // why, in words; empty: none
};

class Log
{
public:
    using Writer = std::function<void(const QByteArray &lines)>;
    // Without a writer: standard error.
    explicit Log(bool json, Writer writer = {});
    ~Log() { flush(); }

    // Held until flush() while holding (the bridge's loop flushes once per wake-up, so a round
    // of a thousand polls costs a few writes, not a thousand); else written at once.
    void write(const LogLine &line);
    void setHolding(bool holding) { m_holding = holding; }
    void flush();
    QByteArray format(const LogLine &line, qint64 realNs) const;

private:
    bool m_json;
    Writer m_writer;
    bool m_holding = false;
    QByteArray m_held;
};

} // namespace udpbridge
