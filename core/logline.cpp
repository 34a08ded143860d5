/*
 * Builds the text a log shows for a line: shownLine() returns the bare text when times are off,
 * and otherwise puts the local time before it and, for an answer, any value read and then the
 * round trip after it.
 */
#include "core/logline.h"

#include "core/clock.h"

#include <ctime>

namespace core {

QString timePrefix(qint64 realNs)
{
    const time_t seconds = time_t(realNs / 1000000000);
    tm local{};
    localtime_r(&seconds, &local);
    // The milliseconds are cut off, not rounded, so they never reach 1000.
    return QStringLiteral("%1:%2:%3.%4 ")
        .arg(local.tm_hour, 2, 10, QChar(u'0'))
        .arg(local.tm_min, 2, 10, QChar(u'0'))
        .arg(local.tm_sec, 2, 10, QChar(u'0'))
        .arg(int(realNs / 1000000 % 1000), 3, 10, QChar(u'0'));
}

QString roundTripSuffix(qint64 roundTripNs)
{
    // Tenths of a millisecond, rounded half up.
    const qint64 tenths = (qMax<qint64>(0, roundTripNs) + 50000) / 100000;
    // 450000 ns is 5 tenths and shows as 0,5; 449999 ns is 4 and shows as 0,4.
    return QStringLiteral(" (%1,%2 ms)").arg(tenths / 10).arg(tenths % 10);
}

QString valueSuffix(const QString &value, const QString &unit)
{
    QString shown = QStringLiteral(" = ") + QString(value).replace(u'.', u',');
    if (!unit.isEmpty())
        shown += u' ' + unit;
    return shown;
}

QString shownLine(const LogLine &line, bool times)
{
    if (!times)
        return line.text;
    // A line that carries no time of its own gets the current one.
    QString shown = timePrefix(line.atNs > 0 ? line.atNs : realtimeNs()) + line.text;
    if (line.kind == LogLine::Kind::Answer) {
        if (!line.value.isEmpty())
            shown += valueSuffix(line.value, line.unit);
        shown += roundTripSuffix(line.roundTripNs);
    }
    return shown;
}


} // namespace core
