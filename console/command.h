#pragma once

// The command exchange, as plain code.
//
// One press of "Send Message" closes the endpoint, takes the target host and port texts, joins
// the four command field texts (command digit, group, module, value) without any separator into
// one datagram of Windows-1252 bytes, logs the send line, sends the datagram from a fresh
// endpoint and waits up to ReceiveTimeout for one answer from the target's address. It logs the
// answer line or the no-answer line. A failure ends the exchange where it happens and leaves as a
// ConsoleError; no line is logged for it.

#include <QByteArray>
#include <QString>

namespace console {

constexpr qint32 kReceiveTimeoutMs = 10000;  // set by the window's creation, nowhere else
constexpr qint32 kDefaultBufferSize = 8192;

// Timeout arguments of UdpEndpoint::receive().
constexpr qint32 kUseReceiveTimeout = -1;
constexpr qint32 kWaitForever = -2;

struct CommandFields
{
    QString befehl;  // command digit, "3"
    QString gruppe;  // group, "32"
    QString modul;   // module, "900"
    QString wert;    // value, "090"
};

QByteArray commandDatagram(const CommandFields &fields);

// Sende   : "332900090" zu 192.168.178.026 :: 8090
QString sendLine(const QByteArray &datagram, const QString &host, qint32 port);
// The answer as the log shows it: Windows-1252 text up to the first zero byte.
QString answerText(const QByteArray &payload);
// Antwort : <answer>
QString answerLine(const QByteArray &payload);
// Rechner antwortet nicht. 10000 millseconds.
QString noAnswerLine(qint32 receiveTimeout);

// A port outside 0..65535 would be sent to its low 16 bits while the log shows the number as
// typed; such a port is refused before anything is sent or logged. Throws ConsoleError.
void checkPortRange(qint32 port);
// The port field's text as a port: TextToInteger(), then checkPortRange().
qint32 portFromText(const QString &text);

} // namespace console
