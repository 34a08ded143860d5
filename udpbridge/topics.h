#pragma once

// The names the bridge gives things on the broker: an entry's slug, the node, a module, and the
// topics made of them.
//
//     PREFIX/SLUG/state                          the value read, retained
//     PREFIX/SLUG/set, PREFIX/SLUG/press         commands (a number's, a button's)
//     PREFIX/bridge/availability                 online / offline (also the last will)
//     PREFIX/module/ADDRESS_PORT/availability    online after an answer, offline after none
//     DISCOVERY/COMPONENT/NODE/SLUG/config       Home Assistant's discovery, retained
//     DISCOVERY/status                           Home Assistant's own online / offline

#include <QByteArray>
#include <QString>

namespace udpbridge {

// An entry's name in lower case with ä→ae, ö→oe, ü→ue, ß→ss and every other character outside
// [a-z0-9] as "_" ("Wärmepumpe Vorlauf" → "waermepumpe_vorlauf").
QString slugOf(const QString &name);

// The host name up to its first dot, lower case, characters outside [a-z0-9_-] as "_".
QString nodeIdOf(const QString &hostName);

// A module's part of a topic: the address with "." as "_", then "_PORT" ("192_168_1_40_8090").
QString moduleTopicPart(quint32 address, quint16 port);
// A module as its device is named: "192.168.1.40:8090".
QString moduleName(quint32 address, quint16 port);

enum class Component { Sensor, Number, Button };
QString componentName(Component component);  // "sensor", "number", "button"

struct Topics
{
    QString prefix = QStringLiteral("udpbridge");
    QString discovery = QStringLiteral("homeassistant");
    QString node;

    QString state(const QString &slug) const { return prefix + u'/' + slug + QStringLiteral("/state"); }
    QString set(const QString &slug) const { return prefix + u'/' + slug + QStringLiteral("/set"); }
    QString press(const QString &slug) const { return prefix + u'/' + slug + QStringLiteral("/press"); }
    QString bridgeAvailability() const { return prefix + QStringLiteral("/bridge/availability"); }
    QString moduleAvailability(quint32 address, quint16 port) const
    {
        return prefix + QStringLiteral("/module/") + moduleTopicPart(address, port)
            + QStringLiteral("/availability");
    }
    QString config(Component component, const QString &slug) const
    {
        return discovery + u'/' + componentName(component) + u'/' + node + u'/' + slug
            + QStringLiteral("/config");
    }
    // Every retained config under this node.
    QString configFilter() const { return discovery + QStringLiteral("/+/") + node + QStringLiteral("/+/config"); }
    QString status() const { return discovery + QStringLiteral("/status"); }
    QString commandFilter(const char *verb) const
    {
        return prefix + QStringLiteral("/+/") + QLatin1String(verb);
    }
};

// What a topic that reached the bridge is.
struct TopicMeaning
{
    enum class Kind { Other, Set, Press, Config, Status };
    Kind kind = Kind::Other;
    QString slug;             // Set, Press, Config
    QString component;        // Config: its component as written in the topic
};
TopicMeaning meaningOf(const Topics &topics, const QString &topic);

} // namespace udpbridge
