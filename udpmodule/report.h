#pragma once

// What udpmodule prints: one line for each datagram with what was done with it, on standard
// output, as text or (--json) as one JSON object a line with the same fields:
//
//   14:02:07.431 127.0.0.1:41000 -> 127.0.0.1:8090 "332900090" line 4: answer "OK" in 250 ms
//   {"time":"2026-05-04T14:02:07.431+02:00","sender":"127.0.0.1:41000","module":"127.0.0.1:8090",
//    "datagram":"332900090","line":4,"action":"answer","answer":"OK","delay_ms":250,"repeat":1,
//    "from_port":null}
//
// Text from the network goes through core::escapeControls(), as udpcmd shows it, so a
// datagram is always one inert line. The lines wait in a buffer that is written out when it is
// full or at the latest kFlushAfterNs after its first line, so a flood costs no write a
// datagram and a person watching still sees each line at once.

#include "udpmodule/responder.h"

#include <QByteArray>
#include <QString>

#include <ctime>
#include <optional>

namespace udpmodule {

constexpr qint64 kFlushAfterNs = 20 * 1000000;

class Writer
{
public:
    explicit Writer(int fd) : m_fd(fd) {}

    void append(const QByteArray &bytes, qint64 nowNs);
    // For a line built in place: the buffer to append to, then appended() when it is done.
    QByteArray &buffer() { return m_buffer; }
    void appended(qsizetype sizeBefore, qint64 nowNs);
    void flush();
    bool pending() const { return !m_buffer.isEmpty(); }
    qint64 pendingSinceNs() const { return m_since; }
    int error() const { return m_errno; }  // of the first write that failed; 0 while none

private:
    int m_fd;
    QByteArray m_buffer;
    qint64 m_since = 0;
    int m_errno = 0;
};

struct Arrival
{
    timespec time{};  // CLOCK_REALTIME, when it was read
    quint32 senderAddress = 0;
    quint16 senderPort = 0;
    QByteArray module;  // "127.0.0.1:8090"
};

enum class Fate { AsDecided, OverCap };

class Report
{
public:
    Report(bool json, Writer &writer) : m_json(json), m_writer(writer) {}

    // fromPort: the port the answer leaves from, when the rule names one (0 resolved).
    void datagram(const Arrival &arrival, const QByteArray &datagram, const Decision &decision,
                  Fate fate, std::optional<quint16> fromPort, qint64 nowNs);
    // An answer the system refused to send (a Windows Sockets number).
    void sendFailed(const Arrival &arrival, int number, qint64 nowNs);

    // The line for a datagram, appended to line.
    static void textLine(QByteArray &line, const Arrival &arrival, const QByteArray &datagram,
                         const Decision &decision, Fate fate, std::optional<quint16> fromPort);
    static QByteArray jsonLine(const Arrival &arrival, const QByteArray &datagram,
                               const Decision &decision, Fate fate, std::optional<quint16> fromPort);

private:
    bool m_json;
    Writer &m_writer;
};

// Bytes from the network as one inert line: Windows-1252 text, control characters escaped,
// appended to line.
void appendShown(QByteArray &line, const char *bytes, qsizetype size);

// "HH:MM:SS.mmm" and "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM", local time.
void appendClockTime(QByteArray &line, const timespec &time);
QByteArray isoTime(const timespec &time);

} // namespace udpmodule
