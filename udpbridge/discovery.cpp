#include "udpbridge/discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace udpbridge {

QByteArray discoveryConfig(const Entity &entity, const Topics &topics, const QString &version)
{
    QJsonObject config;
    config.insert(QStringLiteral("name"), entity.name);
    config.insert(QStringLiteral("unique_id"),
                  QStringLiteral("udpbridge_%1_%2").arg(topics.node, entity.slug));
    if (entity.polled()) {
        config.insert(QStringLiteral("state_topic"), topics.state(entity.slug));
        config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        // Three intervals, in whole seconds (an interval may be a fraction of one).
        config.insert(QStringLiteral("expire_after"), (3 * entity.intervalNs + 999999999) / 1000000000);
        if (!entity.unit.isEmpty())
            config.insert(QStringLiteral("unit_of_measurement"), entity.unit);
        if (!entity.deviceClass.isEmpty())
            config.insert(QStringLiteral("device_class"), entity.deviceClass);
    }
    switch (entity.component) {
    case Component::Sensor:
        break;
    case Component::Number:
        config.insert(QStringLiteral("command_topic"), topics.set(entity.slug));
        config.insert(QStringLiteral("min"), entity.min);
        config.insert(QStringLiteral("max"), entity.max);
        config.insert(QStringLiteral("step"), 1);
        config.insert(QStringLiteral("mode"), QStringLiteral("box"));
        break;
    case Component::Button:
        config.insert(QStringLiteral("command_topic"), topics.press(entity.slug));
        if (!entity.deviceClass.isEmpty())
            config.insert(QStringLiteral("device_class"), entity.deviceClass);
        break;
    }
    config.insert(QStringLiteral("availability"),
                  QJsonArray{QJsonObject{{QStringLiteral("topic"), topics.bridgeAvailability()}},
                             QJsonObject{{QStringLiteral("topic"),
                                          topics.moduleAvailability(entity.address, entity.port)}}});
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    config.insert(QStringLiteral("device"),
                  QJsonObject{
                      {QStringLiteral("identifiers"),
                       QJsonArray{QStringLiteral("udpbridge_%1_%2")
                                      .arg(topics.node, moduleTopicPart(entity.address, entity.port))}},
                      {QStringLiteral("name"), moduleName(entity.address, entity.port)},
                  });
    config.insert(QStringLiteral("origin"),
                  QJsonObject{{QStringLiteral("name"), QStringLiteral("udpbridge")},
                              {QStringLiteral("sw_version"), version}});
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

} // namespace udpbridge
