#pragma once

// The bridge's MQTT client: libmosquitto, driven from the bridge's own event loop rather than
// from libmosquitto's network thread. The loop watches descriptor() (for writing too while
// wantsWrite()), calls readable(), writable() and, about once a second, tick() (keep-alive),
// and learns what happened through Events, always on its own thread: there is one thread, and
// nothing to lock between a message that came and the exchange it starts. A command that comes
// is sent as a datagram in the same wake-up.
//
// MQTT 5, so that a subscription can keep the retain flag as it was published
// (retain-as-published): a retained message on a command topic can then be told from a live one
// even while the bridge is subscribed. A broker that knows only 3.1.1 gets 3.1.1 (the stored copy
// of a retained message still comes with the flag). TLS through libmosquitto's own calls.
//
// connect() and reconnect() start a connection and return: libmosquitto's non-blocking connect
// (only the lookup of the broker's name waits, and for a name in /etc/hosts or an address that
// is nothing).

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace udpbridge {

class MqttClient
{
public:
    struct Settings
    {
        QString host;
        quint16 port = 1883;
        QString clientId;
        QString user;                        // empty: no login
        std::optional<QByteArray> password;  // kept by libmosquitto only
        QString cafile;                      // empty: no TLS
        QString willTopic;
        QByteArray willPayload;
        int keepaliveS = 30;
    };
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };
    struct Events
    {
        std::function<void()> connected;
        // The broker's answer to the login was no (a wrong password, say): reason in words.
        std::function<void(const QString &reason)> refused;
        // The connection is gone, or could not be made; tls: a failure of TLS.
        std::function<void(const QString &reason, bool tls)> lost;
        std::function<void(const Message &message)> message;
        std::function<void(int mid)> subscribed;
    };

    MqttClient(const Settings &settings, Events events);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Starts the first connection; false, with the reason, when it cannot even start (a TLS
    // setting that cannot be used, say; tls tells). A broker that is not there comes as lost().
    bool connect(QString *reason, bool *tls);
    // Starts connecting again after lost().
    void reconnect();
    void disconnect();  // clean: DISCONNECT, after what is queued

    int descriptor() const;  // -1 while there is no connection
    // Between hold() and release() what is published leaves in as few TCP segments as it can
    // (TCP_CORK): the states of a wake-up's polls go out together when the loop goes to sleep,
    // not one segment each, which on loopback also costs the broker's side of every segment.
    void hold();
    void release();
    bool wantsWrite() const;
    void readable();
    void writable();
    void tick();
    bool isConnected() const { return m_connected; }

    // Retained things (configs, availability) go with QoS 1. A state goes with QoS 0
    // (stateQos): it is published again at every poll and after every reconnect, so an
    // acknowledgement would only cost a read per poll.
    enum class Qos { AtMostOnce = 0, AtLeastOnce = 1 };
    void publish(const QString &topic, const QByteArray &payload, bool retain,
                 Qos qos = Qos::AtLeastOnce);
    void publish(const QByteArray &topic, const QByteArray &payload, bool retain,
                 Qos qos = Qos::AtLeastOnce);
    // Returns the subscription's message id, which subscribed() gives back.
    int subscribe(const QString &filter, bool retainAsPublished);
    void unsubscribe(const QString &filter);

private:
    static void onConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message,
                          const mosquitto_property *);
    static void onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted,
                            const mosquitto_property *);
    void failed(int rc);

    Settings m_settings;
    Events m_events;
    mosquitto *m_mosq = nullptr;
    bool m_connected = false;
    bool m_v5 = true;
    bool m_lostReported = false;  // the current connection's end was reported already
    bool m_refused = false;
    int m_corked = -1;  // the socket held
};

} // namespace udpbridge
