/*
 * Checks what comes in from outside against the entities: setValueOf turns the payload of a set
 * into the padded text for the datagram or a refusal, and slugClashes looks for entities that
 * would share topics. Neither keeps state.
 */
#include "udpbridge/entities.h"

#include <QHash>

namespace udpbridge {

SetValue setValueOf(const QByteArray &payload, const Entity &entity)
{
    SetValue result;
    const QString text = QString::fromUtf8(payload).trimmed();
    const QString width = entity.request.fields.value;
    bool whole = !text.isEmpty();
    // Only the ASCII digits pass, so a sign, a decimal point or another script's digits are
    // refused.
    for (const QChar c : text)
        whole = whole && c >= u'0' && c <= u'9';
    if (!whole) {
        result.refusal = QStringLiteral("\"%1\" is no whole number").arg(text);
        return result;
    }
    // Leading zeros do not count towards the width: with a Wert text of three characters "0045"
    // becomes "45" and is then padded to "045".
    QString digits = text;
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    bool ok = false;
    // Eighteen digits always fit a qint64; longer text leaves ok false and is refused below.
    const qint64 number = digits.size() <= 18 ? digits.toLongLong(&ok) : 0;
    if (!ok || number < entity.min || number > entity.max || digits.size() > width.size()) {
        result.refusal = QStringLiteral("%1 is not within %2..%3").arg(digits).arg(entity.min).arg(entity.max);
        return result;
    }
    result.wert = digits.rightJustified(width.size(), u'0');
    return result;
}

QStringList slugClashes(const QList<Entity> &entities, const QString &path)
{
    QStringList problems;
    QHash<QString, const Entity *> first;
    for (const Entity &entity : entities) {
        const auto it = first.constFind(entity.slug);
        if (it == first.cend()) {
            // Later clashes are all reported against this first entity. The pointers stay valid
            // because the list is not changed here.
            first.insert(entity.slug, &entity);
            continue;
        }
        const Entity &earlier = **it;
        problems << QStringLiteral("%1:%2: \"%3\" ergibt denselben Namen \"%4\" wie \"%5\" in Zeile %6")
                        .arg(path)
                        .arg(entity.line)
                        .arg(entity.name, entity.slug, earlier.name)
                        .arg(earlier.line);
    }
    return problems;
}

} // namespace udpbridge
