/*
 * Works out how many old lines a full log sheds, and words the notice that stands in their place.
 */
#include "core/logbound.h"

#include "core/text.h"

namespace core {

qsizetype linesToDrop(qsizetype lines, bool notice, qsizetype adding, qsizetype limit,
                      qsizetype trim)
{
    if (lines + adding <= limit)
        return 0;
    const qsizetype ordinary = lines - (notice ? 1 : 0);
    // With 200,000 lines, no notice and one to add, 1,001 go, since the notice takes a line too.
    const qsizetype drop = lines + (notice ? 0 : 1) + adding - 1 + trim - limit;
    return qBound<qsizetype>(0, drop, ordinary);
}

QString droppedLinesNotice(qint64 dropped, qsizetype limit)
{
    return QStringLiteral("(%1 ältere Zeilen entfernt: das Protokoll behält höchstens %2 Zeilen)")
        .arg(plainDecimal(dropped), plainDecimal(limit));
}

} // namespace core
