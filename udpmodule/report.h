#pragma once

// What udpmodule prints: one line for each datagram with what was done with it, on standard
// output, as text or (--json) as one JSON object a line with the same fields:
//
//   14:02:07.431 127.0.0.1:41000 -> 127.0.0.1:8090 "332900090" line 4: answer "OK" in 250 ms
//   {"time":"2026-05-04T12:02:07.431Z","sender":"127.0.0.1:41000","module":"127.0.0.1:8090",
//    "datagram":"332900090","line":4,"action":"answer","answer":"OK","delay_ms":250,"repeat":1,
//    "from_port":null,"not_stored":null}
//
// Text from the network goes through core::escapeControls(), as udpcmd shows it, so a
// datagram is always one inert line. The lines go to the output's writer thread
// (runtime/writer.h), which writes them out in batches: a flood costs no write a datagram, and
// the server's loop hands them over at the latest runtime::kFlushAfterNs after the first, so a
// person watching still sees each line at once.
//
// The log never holds the modules up: while kLogBufferBytes wait for a reader that does not
// read, a line is dropped and counted, until half of it has been written. Then one line says
// how many were dropped, and the log goes on:
//
//   14:02:09.001 1234 lines not written: standard output was not read

#include "udpmodule/responder.h"

#include "runtime/writer.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace udpmodule {

constexpr qint64 kLogBufferBytes = 512 * 1024;

struct Arrival
{
    qint64 timeNs = 0;  // the real-time clock, when it was read
    quint32 senderAddress = 0;
    quint16 senderPort = 0;
    QByteArray module;  // "127.0.0.1:8090"
};

// What became of an answer that was to wait: it waits (AsDecided), or it is dropped because
// the module holds as many waiting answers as it may (OverCap) or because the answers waiting
// in all modules hold as many bytes as they may (OverMemory).
enum class Fate { AsDecided, OverCap, OverMemory };

class Report
{
public:
    Report(bool json, runtime::WriterThread &writer) : m_json(json), m_writer(writer) {}

    // fromPort: the port the answer leaves from, when the rule names one (0 resolved).
    void datagram(const Arrival &arrival, const QByteArray &datagram, const Decision &decision,
                  Fate fate, std::optional<quint16> fromPort);
    // An answer the system refused to send (a Windows Sockets number).
    void sendFailed(const Arrival &arrival, int number);
    // Answers over the budget of what goes to one address (sendbudget.h), not sent.
    void overBudget(const Arrival &arrival, int count);

    // Lines dropped while the log's buffer was full.
    qint64 linesNotWritten() const { return m_notWritten; }

    // The line for a datagram, appended to line.
    static void textLine(QByteArray &line, const Arrival &arrival, const QByteArray &datagram,
                         const Decision &decision, Fate fate, std::optional<quint16> fromPort);
    static QByteArray jsonLine(const Arrival &arrival, const QByteArray &datagram,
                               const Decision &decision, Fate fate, std::optional<quint16> fromPort);

private:
    // False when the line is to be dropped; true after the line of what was dropped before.
    bool room(qint64 timeNs);

    bool m_json;
    runtime::WriterThread &m_writer;
    qint64 m_notWritten = 0;
    qint64 m_unnoticed = 0;  // of them, not yet said in the log
};

// Bytes from the network as one inert line: Windows-1252 text, control characters escaped,
// appended to line.
void appendShown(QByteArray &line, const char *bytes, qsizetype size);

// "HH:MM:SS.mmm", local time, of a time of the real-time clock.
void appendClockTime(QByteArray &line, qint64 timeNs);

} // namespace udpmodule
