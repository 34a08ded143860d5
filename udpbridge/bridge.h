#pragma once

// The bridge's run: one thread in epoll over the broker's socket, the exchanges' sockets
// (queue.h), a signalfd and a heap of timers (the polls' schedule, the reconnect's backoff, the
// wait for retained configs, the client's keep-alive).
//
//   connect     bridge availability online, every config, every state read so far, every
//               module's availability; subscriptions to the command topics (retain as
//               published) and to DISCOVERY/status. After the first connect and after each
//               reload: the retained configs under this node are read (up to 1 s) and those of
//               no entity, or of another component, are cleared, with their states.
//   poll        every Intervall seconds on a fixed schedule from the start: the entry's datagram
//               through its module's queue; the value goes to PREFIX/SLUG/state (retained), an
//               unexpected answer only to the log. Every outcome sets the module's
//               availability.
//   set, press  a live (not retained) message on a command topic: the datagram goes before
//               every waiting poll of the module; after a set the entry is read again and its
//               state published.
//   broker gone reconnect after 1 s, doubling up to 60 s; polls go on meanwhile. A login refused
//               or a failure of TLS at the first connect ends the run (exit 1).
//   SIGHUP      the targets file again: used when it has no fault, else the old one stays.
//   SIGTERM, SIGINT  availability offline, a clean disconnect, exit 0.

#include "udpbridge/entities.h"
#include "udpbridge/log.h"
#include "udpbridge/mqtt.h"
#include "udpbridge/topics.h"

#include "core/datagram.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace udpbridge {

struct LoadedEntities
{
    QList<Entity> entities;
    QString path;          // the file read; empty for the built-in list
    QStringList problems;  // "PATH:LINE: what is wrong"; any: the entities must not be used
};

struct BridgeSettings
{
    MqttClient::Settings mqtt;
    Topics topics;
    QString version;
    int retries = 0;
    qint32 timeoutMs = 10000;
    std::function<LoadedEntities()> load;  // reads the targets file, at start and on SIGHUP
    core::SocketFactory *sockets = nullptr;  // nullptr: the system's
};

// Runs until SIGTERM or SIGINT (0) or a refusal at the first connect (1). The first load has
// been checked by the caller.
int runBridge(const BridgeSettings &settings, LoadedEntities first, Log &log);

} // namespace udpbridge
