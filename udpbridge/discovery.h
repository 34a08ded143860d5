#pragma once

// Home Assistant's MQTT discovery, in its per-entity form: one retained JSON config a entity at
// DISCOVERY/COMPONENT/NODE/SLUG/config. Every entity lists the bridge's availability and its
// module's, with availability_mode "all", so that Home Assistant greys out exactly the entities
// of a module that does not answer, and all of them when the bridge is gone. One device per
// module (its address and port).

#include "udpbridge/entities.h"
#include "udpbridge/topics.h"

#include <QByteArray>
#include <QString>

namespace udpbridge {

// The config's JSON (UTF-8, compact).
QByteArray discoveryConfig(const Entity &entity, const Topics &topics, const QString &version);

} // namespace udpbridge
