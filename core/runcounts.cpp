/*
 * Counts what a run is going to send and words the German texts about runs and repeats. RunCounter
 * takes one request at a time and remembers the targets it has met, so a repeated target counts
 * once. The text functions keep no state: they work from the totals passed to them and share
 * counted() for singular and plural.
 */
#include "core/runcounts.h"

#include "core/text.h"

namespace core {

namespace {

// Only 1 takes the singular; 0 takes the plural.
QString counted(qint64 n, const char *one, const char *many)
{
    return plainDecimal(n) + u' ' + QString::fromUtf8(n == 1 ? one : many);
}

} // namespace

void RunCounter::add(const ExchangeRequest &request)
{
    ++m_counts.exchanges;
    if (request.fields.command == u"2")
        ++m_counts.setCommands;
    QString port = request.port;
    // Port texts that convert to the same number become one text here, so they count as one
    // target.
    if (const std::optional<qint32> n = tryTextToInteger(request.port))
        port = plainDecimal(*n);
    // The line feed keeps host and port apart: without it, host a1 with port 80 and host a with
    // port 180 would share a key.
    const QString key = request.host.toLower() + u'\n' + port;
    if (!m_modules.contains(key)) {
        m_modules.insert(key);
        ++m_counts.modules;
    }
}

QString runQuestion(const QString &fileName, const RunCounts &counts)
{
    // A single arg() call fills all places in one pass, so a %2 inside the file name stays as it
    // is.
    return QStringLiteral("Der Ablauf %1 sendet %2, davon %3 (Befehl 2), an %4.\n\nAusführen?")
        .arg(fileName, counted(counts.exchanges, "Befehl", "Befehle"),
             counted(counts.setCommands, "Set-Befehl", "Set-Befehle"),
             counted(counts.modules, "Modul", "Module"));
}

QString progressLabel(qint64 done, qint64 total)
{
    return total > 0 ? QStringLiteral("%1 von %2").arg(plainDecimal(done), plainDecimal(total))
                     : QStringLiteral("%1 von unbegrenzt").arg(plainDecimal(done));
}

QString runStoppedLine(qint64 notRun, qint64 total)
{
    return QStringLiteral("Ablauf gestoppt: %1 von %2 nicht gesendet.")
        .arg(plainDecimal(notRun), counted(total, "Befehl", "Befehlen"));
}

QString repeatStoppedLine(qint64 roundsSent, qint64 count)
{
    if (count <= 0)
        return QStringLiteral("Wiederholung gestoppt nach %1.")
            .arg(counted(roundsSent, "Runde", "Runden"));
    // With 3 of 10 rounds sent this says 7 von 10 Runden.
    return QStringLiteral("Wiederholung gestoppt: %1 von %2 nicht gesendet.")
        .arg(plainDecimal(count - roundsSent), counted(count, "Runde", "Runden"));
}

QString runFaultsText(const QStringList &faults, int shown)
{
    QStringList lines = faults.mid(0, shown);
    // 42 faults with shown at 40 give 40 lines and then a line for the other 2.
    if (faults.size() > shown)
        lines.append(QStringLiteral("\u2026 und %1 weitere").arg(plainDecimal(faults.size() - shown)));
    lines.append(QString());
    lines.append(QStringLiteral("Der Ablauf wurde nicht ausgeführt, nichts gesendet."));
    return lines.join(u'\n');
}

QString closeDuringRunQuestion(qint64 done, qint64 total)
{
    return QStringLiteral("Es läuft noch ein Ablauf (%1). Was noch nicht gesendet ist, wird "
                          "nicht mehr gesendet.\n\nFenster trotzdem schließen?")
        .arg(progressLabel(done, total));
}

QString failureLine(const Failure &failure)
{
    QString text = errorBoxText(failure.message);
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return QStringLiteral("Fehler  : ") + text;
}

} // namespace core
