/*
 * Builds parts of topics from names, addresses and components, and goes the other way for a topic
 * that has arrived. The functions keep no state: the prefixes and the node come in with Topics.
 * meaningOf() takes apart what Topics::set(), press() and config() put together, so a change to
 * the shape of one of those topics needs the same change there.
 */
#include "udpbridge/topics.h"

#include "net/resolve.h"

#include <QStringList>

namespace udpbridge {

QString slugOf(const QString &name)
{
    QString slug;
    slug.reserve(name.size());
    // Lowering first lets the branches test small letters alone: "Ä" arrives as "ä" and gives
    // "ae". A slash becomes "_", so a slug stays one topic level, which meaningOf() counts on.
    for (const QChar c : name.toLower()) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            slug += c;
        else if (u == u'ä')
            slug += QStringLiteral("ae");
        else if (u == u'ö')
            slug += QStringLiteral("oe");
        else if (u == u'ü')
            slug += QStringLiteral("ue");
        else if (u == u'ß')
            slug += QStringLiteral("ss");
        else
            slug += u'_';
    }
    return slug;
}

QString nodeIdOf(const QString &hostName)
{
    const QString first = hostName.section(u'.', 0, 0).toLower();
    QString id;
    id.reserve(first.size());
    for (const QChar c : first) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        id += kept ? c : QChar(u'_');
    }
    return id;
}

QString moduleTopicPart(quint32 address, quint16 port)
{
    return net::dottedAddress(address).replace(u'.', u'_') + u'_' + QString::number(port);
}

QString moduleName(quint32 address, quint16 port)
{
    return net::dottedAddress(address) + u':' + QString::number(port);
}

QString componentName(Component component)
{
    switch (component) {
    case Component::Sensor: return QStringLiteral("sensor");
    case Component::Number: return QStringLiteral("number");
    case Component::Button: return QStringLiteral("button");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

TopicMeaning meaningOf(const Topics &topics, const QString &topic)
{
    TopicMeaning meaning;
    if (topic == topics.status()) {
        meaning.kind = TopicMeaning::Kind::Status;
        return meaning;
    }
    const QString prefix = topics.prefix + u'/';
    if (topic.startsWith(prefix)) {
        const QStringList parts = topic.mid(prefix.size()).split(u'/');
        // "udpbridge/pump/set" leaves "pump" and "set": Set for "pump".
        // "udpbridge/bridge/availability" has two parts as well, but its second is no command, so
        // it stays Other.
        if (parts.size() == 2 && (parts[1] == u"set" || parts[1] == u"press")) {
            meaning.kind = parts[1] == u"set" ? TopicMeaning::Kind::Set : TopicMeaning::Kind::Press;
            meaning.slug = parts[0];
            return meaning;
        }
    }
    const QString discovery = topics.discovery + u'/';
    if (topic.startsWith(discovery)) {
        const QStringList parts = topic.mid(discovery.size()).split(u'/');
        // A config topic of another node stays Other.
        if (parts.size() == 4 && parts[1] == topics.node && parts[3] == u"config") {
            meaning.kind = TopicMeaning::Kind::Config;
            meaning.component = parts[0];
            meaning.slug = parts[2];
        }
    }
    return meaning;
}

} // namespace udpbridge
