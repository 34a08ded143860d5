/*
 * Runs a libmosquitto client inside the caller's own event loop, without a network thread.
 * connect() and reconnect() only start an attempt; after that the loop has to watch descriptor()
 * and wantsWrite() and call readable(), writable() and tick(), within which the library calls the
 * static functions at the end. These pass on what happened as events. m_connected gates
 * publishing, while m_lostReported and m_refused keep a failed attempt from being reported twice.
 */
#include "udpbridge/mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QFile>
#include <QFileInfo>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace udpbridge {

namespace {

QString reasonText(int rc)
{
    return QString::fromUtf8(mosquitto_strerror(rc));
}

bool isTls(int rc)
{
    return rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE;
}

} // namespace

MqttClient::MqttClient(const Settings &settings, Events events)
    : m_settings(settings), m_events(std::move(events))
{
    // The library wants its global setup once per process, before any client is made.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    // true asks for a clean session, so the broker keeps no subscriptions from before and they
    // must be made again after each connect. this comes back as self in the callbacks.
    m_mosq = mosquitto_new(m_settings.clientId.toUtf8().constData(), true, this);
    if (!m_mosq)
        throw std::bad_alloc();
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A state is a small packet that should leave at once, not wait for the acknowledgement of
    // the one before (Nagle's rule held each for some 40 ms).
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_message_v5_callback_set(m_mosq, &MqttClient::onMessage);
    mosquitto_subscribe_v5_callback_set(m_mosq, &MqttClient::onSubscribe);
}

MqttClient::~MqttClient()
{
    mosquitto_destroy(m_mosq);
}

// False means that the setup itself failed and no attempt is under way; reason then says why, and
// tls whether the authorities' file was at fault. True says only that an attempt was begun: it may
// have failed already, in which case lost() has been called before this returns.
bool MqttClient::connect(QString *reason, bool *tls)
{
    *tls = false;
    // Credentials, will and TLS must be set before the connection starts, as the first two travel
    // in the CONNECT packet and TLS comes before it. A later reconnect() uses them again.
    if (!m_settings.user.isEmpty() || m_settings.password) {
        const QByteArray user = m_settings.user.toUtf8();
        mosquitto_username_pw_set(m_mosq, user.isEmpty() ? nullptr : user.constData(),
                                  m_settings.password ? m_settings.password->constData() : nullptr);
    }
    // The broker publishes the will by itself when the connection breaks without a DISCONNECT. It
    // goes with QoS 1 and retained, so that later subscribers see it too.
    if (!m_settings.willTopic.isEmpty()) {
        mosquitto_will_set_v5(m_mosq, m_settings.willTopic.toUtf8().constData(),
                              int(m_settings.willPayload.size()), m_settings.willPayload.constData(),
                              1, true, nullptr);
    }
    if (!m_settings.cafile.isEmpty()) {
        if (!QFileInfo(m_settings.cafile).isReadable()) {
            *tls = true;
            *reason = QStringLiteral("cannot read the authorities' file %1").arg(m_settings.cafile);
            return false;
        }
        const int rc = mosquitto_tls_set(m_mosq, QFile::encodeName(m_settings.cafile).constData(),
                                         nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *tls = true;
            *reason = QStringLiteral("TLS with %1: %2").arg(m_settings.cafile, reasonText(rc));
            return false;
        }
    }
    // Cleared before the attempt, since failed() may run a few lines below and would stay silent
    // on flags left from the last one.
    m_lostReported = false;
    m_refused = false;
    const int rc = mosquitto_connect_bind_async(m_mosq, m_settings.host.toUtf8().constData(),
                                                m_settings.port, m_settings.keepaliveS, nullptr);
    // Bad arguments or lack of memory are no matter of the network, so they go back to the caller
    // and not through lost().
    if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_NOMEM) {
        *reason = reasonText(rc);
        return false;
    }
    if (rc != MOSQ_ERR_SUCCESS)
        failed(rc);
    return true;
}

// Host, port and keep-alive are those of connect(), which must have run before. Until onConnect
// reports success, publish() drops what it is given.
void MqttClient::reconnect()
{
    m_lostReported = false;
    m_refused = false;
    m_connected = false;
    const int rc = mosquitto_reconnect_async(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS)
        failed(rc);
}

void MqttClient::disconnect()
{
    if (!m_connected)
        return;
    m_lostReported = true;  // our own doing: no lost()
    mosquitto_disconnect_v5(m_mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // What is queued (the last availability, the DISCONNECT) goes out now, within a second.
    for (int i = 0; i < 10 && mosquitto_want_write(m_mosq); ++i) {
        pollfd p{mosquitto_socket(m_mosq), POLLOUT, 0};
        if (p.fd < 0 || ::poll(&p, 1, 100) < 0 || mosquitto_loop_write(m_mosq, 100) != MOSQ_ERR_SUCCESS)
            break;
    }
    m_connected = false;
}

int MqttClient::descriptor() const
{
    return mosquitto_socket(m_mosq);
}

// Between hold() and release() the kernel gathers small packets into full segments, which makes up
// for TCP_NODELAY when many states go out together. Each hold() needs its release(), or the last
// partial segment is delayed.
void MqttClient::hold()
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0 || !m_connected)
        return;
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0)
        m_corked = fd;
}

void MqttClient::release()
{
    if (m_corked < 0)
        return;
    // A reconnect in between may have brought another socket; the old descriptor is then closed,
    // or its number belongs to something else, and must be left alone.
    if (m_corked == mosquitto_socket(m_mosq)) {
        const int off = 0;
        ::setsockopt(m_corked, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
    m_corked = -1;
}

bool MqttClient::wantsWrite() const
{
    return mosquitto_want_write(m_mosq);
}

// Every way of losing the connection ends here: a failed start, an error while reading, writing or
// in tick(), and onDisconnect. One break can come by two of them, for instance by the callback and
// then by the return value of the loop call, so only the first is passed on.
void MqttClient::failed(int rc)
{
    m_connected = false;
    if (m_lostReported)
        return;
    m_lostReported = true;
    if (m_refused)
        return;  // refused() has said why
    QString reason = reasonText(rc);
    // This code only says that a system call failed; the cause is in errno.
    if (rc == MOSQ_ERR_ERRNO)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (m_events.lost)
        m_events.lost(reason, isTls(rc));
}

void MqttClient::readable()
{
    const int rc = mosquitto_loop_read(m_mosq, 1);
    // MOSQ_ERR_NO_CONN means there is no socket at the moment, as between two attempts, which is
    // no new loss.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
        failed(rc);
}

void MqttClient::writable()
{
    const int rc = mosquitto_loop_write(m_mosq, 1);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
        failed(rc);
}

// Sends the keep-alive ping when it is due and notices a broker that no longer answers one. It
// must be called regularly even when the socket is quiet.
void MqttClient::tick()
{
    const int rc = mosquitto_loop_misc(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
        failed(rc);
}

void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain, Qos qos)
{
    publish(topic.toUtf8(), payload, retain, qos);
}

void MqttClient::publish(const QByteArray &topic, const QByteArray &payload, bool retain, Qos qos)
{
    if (!m_connected)
        return;  // everything is published again after the next connect
    mosquitto_publish_v5(m_mosq, nullptr, topic.constData(), int(payload.size()), payload.constData(),
                         int(qos), retain, nullptr);
}

// The returned id comes back in subscribed() once the broker has acknowledged, which lets the
// caller match the two.
int MqttClient::subscribe(const QString &filter, bool retainAsPublished)
{
    int mid = 0;
    // The option exists only in MQTT 5. With it the broker leaves the retain flag as the publisher
    // set it, even on live messages.
    const int options = m_v5 && retainAsPublished ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
    mosquitto_subscribe_v5(m_mosq, &mid, filter.toUtf8().constData(), 1, options, nullptr);
    return mid;
}

void MqttClient::unsubscribe(const QString &filter)
{
    mosquitto_unsubscribe(m_mosq, nullptr, filter.toUtf8().constData());
}

void MqttClient::onConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
{
    auto *client = static_cast<MqttClient *>(self);
    // Connected means accepted by the broker, not just an open socket; only from here on does
    // publish() send anything.
    if (rc == MQTT_RC_SUCCESS) {
        client->m_connected = true;
        if (client->m_events.connected)
            client->m_events.connected();
        return;
    }
    // This happens once at most: m_v5 is false afterwards, so the same answer to the next try
    // counts as a refusal. It is reported as a loss so that the caller's usual reconnect makes
    // that try.
    if (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && client->m_v5) {
        // A broker of MQTT 3.1.1: the next try speaks it.
        client->m_v5 = false;
        mosquitto_int_option(client->m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        client->m_lostReported = true;
        client->m_refused = true;
        if (client->m_events.lost)
            client->m_events.lost(QStringLiteral("the broker speaks MQTT 3.1.1, not 5"), false);
        return;
    }
    // Set before the event, so that the disconnect which follows a refusal is not reported as a
    // loss as well.
    client->m_refused = true;
    // The two protocol versions number their reasons differently, so each needs its own table.
    const QString reason = client->m_v5 ? QString::fromUtf8(mosquitto_reason_string(rc))
                                        : QString::fromUtf8(mosquitto_connack_string(rc));
    if (client->m_events.refused)
        client->m_events.refused(reason);
}

void MqttClient::onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *client = static_cast<MqttClient *>(self);
    // A code of 0 would read as "no error" in the reason, so it is reported as a lost connection.
    // After our own disconnect() failed() stays silent.
    client->failed(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message,
                           const mosquitto_property *)
{
    auto *client = static_cast<MqttClient *>(self);
    if (!client->m_events.message)
        return;
    Message m;
    m.topic = QString::fromUtf8(message->topic);
    // The bytes are copied with their length, as the library frees the message after the callback
    // and a payload may hold null bytes. An empty payload gives an empty array.
    m.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    m.retained = message->retain;
    client->m_events.message(m);
}

void MqttClient::onSubscribe(mosquitto *, void *self, int mid, int, const int *, const mosquitto_property *)
{
    auto *client = static_cast<MqttClient *>(self);
    if (client->m_events.subscribed)
        client->m_events.subscribed(mid);
}

} // namespace udpbridge
