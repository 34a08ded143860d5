/*
 * Turns one entity into the JSON text by which Home Assistant learns of it. discoveryConfig
 * appends members to a Writer in a fixed order: names first, then what depends on polling and on
 * the component, last the availability, device and origin. Nothing is sent from here; the caller
 * gets the finished bytes.
 */
#include "udpbridge/discovery.h"

#include "core/json.h"

namespace udpbridge {

namespace {

// The config is written out directly, in a fixed order: made a thousand times at each connect,
// the same through QJsonObject cost a hundred times as much (150,000 instructions each).
class Writer
{
public:
    Writer &text(const char *name, const QString &value) { return raw(name, core::jsonString(value)); }
    Writer &number(const char *name, qint64 value) { return raw(name, QByteArray::number(value)); }
    // json goes in as it stands, so it must already be valid JSON; name is not escaped either and
    // has to be a plain literal. text() and number() meet this by converting the value first.
    Writer &raw(const char *name, const QByteArray &json)
    {
        // The text starts as "{", of size 1, so the first member gets no comma and each later one
        // does.
        m_json += m_json.size() > 1 ? ",\"" : "\"";
        m_json += name;
        m_json += "\":";
        m_json += json;
        return *this;
    }
    QByteArray done() { return m_json + '}'; }

private:
    QByteArray m_json = "{";
};

} // namespace

QByteArray discoveryConfig(const Entity &entity, const Topics &topics, const QString &version)
{
    Writer config;
    config.text("name", entity.name)
        .text("unique_id", QStringLiteral("udpbridge_%1_%2").arg(topics.node, entity.slug));
    if (entity.polled()) {
        config.text("state_topic", topics.state(entity.slug));
        if (!entity.unit.isEmpty())
            config.text("unit_of_measurement", entity.unit);
    }
    if (!entity.deviceClass.isEmpty())
        config.text("device_class", entity.deviceClass);
    // A button has no state to read or to expire. The expiry is rounded up: an interval of 0.5 s
    // gives 1.5 s, written as 2.
    if (entity.polled()) {
        config.text("state_class", QStringLiteral("measurement"));
        // Three intervals, in whole seconds (an interval may be a fraction of one).
        config.number("expire_after", (3 * entity.intervalNs + 999999999) / 1000000000);
    }
    switch (entity.component) {
    case Component::Sensor:
        break;
    case Component::Number:
        // Step 1 fits setValueOf, which takes whole numbers only.
        config.text("command_topic", topics.set(entity.slug))
            .number("min", entity.min)
            .number("max", entity.max)
            .number("step", 1)
            .text("mode", QStringLiteral("box"));
        break;
    case Component::Button:
        config.text("command_topic", topics.press(entity.slug));
        break;
    }
    config.raw("availability",
               "[{\"topic\":" + core::jsonString(topics.bridgeAvailability()) + "},{\"topic\":"
                   + core::jsonString(topics.moduleAvailability(entity.address, entity.port)) + "}]")
        .text("availability_mode", QStringLiteral("all"));
    // Built from the resolved address, not the host text, so entries that name one module
    // differently share a device; the node keeps bridges with different nodes apart.
    const QString identifier = QStringLiteral("udpbridge_%1_%2").arg(topics.node, moduleTopicPart(entity.address, entity.port));
    config.raw("device", "{\"identifiers\":[" + core::jsonString(identifier) + "],\"name\":"
                             + core::jsonString(moduleName(entity.address, entity.port)) + '}');
    config.raw("origin", "{\"name\":\"udpbridge\",\"sw_version\":" + core::jsonString(version) + '}');
    return config.done();
}

} // namespace udpbridge
