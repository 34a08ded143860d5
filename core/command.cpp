/*
 * Builds an exchange's datagram, log lines and start texts, and checks its port. The send and
 * answer lines are made from the bytes rather than from the typed fields, so they show what the
 * Windows-1252 conversion left.
 */
#include "core/command.h"

#include "core/errors.h"
#include "core/text.h"

#include <QStringBuilder>

namespace core {

QByteArray commandDatagram(const CommandFields &fields)
{
    return joinedToWindows1252({fields.command, fields.group, fields.module, fields.value});
}

QString sendLine(const QByteArray &datagram, const QString &host, qint32 port)
{
    return u"Sende   : \"" % fromWindows1252(datagram) % u"\" zu " % host % u" :: "
        % plainDecimal(port);
}

QString answerText(const QByteArray &payload)
{
    // The bytes O, K, zero, x give "OK"; a payload that starts with a zero byte gives an empty
    // text.
    const qsizetype nul = payload.indexOf('\0');
    return fromWindows1252(nul < 0 ? payload : payload.left(nul));
}

QString answerLine(const QByteArray &payload)
{
    return u"Antwort : " % answerText(payload);
}

QString noAnswerLine(qint32 receiveTimeout)
{
    return QStringLiteral("Rechner antwortet nicht. ") + plainDecimal(receiveTimeout)
        + QStringLiteral(" millseconds.");
}

CommandFields defaultFields()
{
    return {QStringLiteral("3"), QStringLiteral("32"), QStringLiteral("900"),
            QStringLiteral("090")};
}

QString defaultTargetHost() { return QStringLiteral("192.168.178.026"); }

QString defaultTargetPort() { return QStringLiteral("8090"); }

qint32 portFromText(const QString &text)
{
    const qint32 port = TextToInteger(text);
    // Both bounds are accepted, so 0 passes. The message shows the number as converted, not the
    // text as typed.
    if (port < 0 || port > 65535)
        throw ConsoleError(
            QStringLiteral("Port %1 liegt nicht zwischen 0 und 65535").arg(plainDecimal(port)));
    return port;
}

} // namespace core
