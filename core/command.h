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

namespace core {

struct CommandFields
{
    QString command;  // command digit (eBefehl), "3"
    QString group;    // group (eGruppe), "32"
    QString module;   // module (eModul), "900"
    QString value;    // value (eWert), "090"
};

// The texts the fields hold at start: the window's fields and udpcmd's defaults.
CommandFields defaultFields();
QString defaultTargetHost();  // "192.168.178.026", an address on the plant's network
QString defaultTargetPort();  // "8090"

QByteArray commandDatagram(const CommandFields &fields);

// Sende   : "332900090" zu 192.168.178.026 :: 8090
QString sendLine(const QByteArray &datagram, const QString &host, qint32 port);
// The answer as the log shows it: Windows-1252 text up to the first zero byte.
QString answerText(const QByteArray &payload);
// Antwort : <answer>
QString answerLine(const QByteArray &payload);
// Rechner antwortet nicht. 10000 millseconds.
QString noAnswerLine(qint32 receiveTimeout);

// The port field's text as a port: TextToInteger(), and a number outside 0..65535 is refused
// (it would be sent to its low 16 bits while the log shows the number as typed), both with a
// ConsoleError. The one place where a port is checked: the exchange and the port change use it.
qint32 portFromText(const QString &text);

} // namespace core
