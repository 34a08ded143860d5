#pragma once

// A Mosquitto broker of the test's own, on a free port of 127.0.0.1 with a config of its own
// (no persistence, anonymous or with a password file), and a client that reads what Home
// Assistant would: every message under the filters it subscribes, with its retain flag.
//
//     testsupport::MosquittoBroker broker;              // running once constructed
//     testsupport::MqttWatch watch(broker.port());      // subscribed to "#"
//     watch.waitFor("udpbridge/bridge/availability", "online");
//     broker.stop(); broker.start();                    // the same port again
//
// Inside the tests' namespace the broker runs as uid 0, and mosquitto dies when it tries to
// drop to its own user: "user root" in its config keeps it as it is.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>

namespace testsupport {

inline quint16 freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool acceptsConnections(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A certificate authority and a broker certificate for 127.0.0.1 signed by it, made with
// openssl in dir: ca.pem, broker.pem, broker.key; and another authority, other-ca.pem, that
// signed nothing of the broker's. False when openssl failed.
inline bool makeTlsFiles(const QString &dir)
{
    const auto openssl = [&](const QStringList &arguments) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start("openssl", arguments);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    QFile ext(dir + "/san.ext");
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") <= 0)
        return false;
    ext.close();
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
                    "-keyout", "ca.key", "-out", "ca.pem"})
        && openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Other CA",
                    "-keyout", "other-ca.key", "-out", "other-ca.pem"})
        && openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "broker.key",
                    "-out", "broker.csr"})
        && openssl({"x509", "-req", "-in", "broker.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-days", "2", "-extfile", "san.ext", "-out", "broker.pem"});
}

class MosquittoBroker
{
public:
    struct Settings
    {
        QList<QPair<QString, QString>> users;  // NAME → PASSWORD; none: anonymous clients
        QString tlsDir;                        // makeTlsFiles()' folder: TLS only; empty: none
    };
    explicit MosquittoBroker(const Settings &settings = {})
    {
        const QList<QPair<QString, QString>> &users = settings.users;
        QByteArray config = "persistence false\nuser root\nlog_dest stderr\n";
        if (!settings.tlsDir.isEmpty()) {
            const QByteArray d = settings.tlsDir.toUtf8();
            config += "cafile " + d + "/ca.pem\ncertfile " + d + "/broker.pem\nkeyfile " + d + "/broker.key\n";
        }
        if (users.isEmpty()) {
            config += "allow_anonymous true\n";
        } else {
            const QString passwords = m_dir.filePath("passwords");
            QFile(passwords).open(QIODevice::WriteOnly);
            for (const auto &[name, password] : users)
                QProcess::execute("mosquitto_passwd", {"-b", passwords, name, password});
            config += "allow_anonymous false\npassword_file " + passwords.toUtf8() + '\n';
        }
        m_config = config;
        start();
    }
    ~MosquittoBroker() { stop(); }

    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Starts it (on the port it had, if any) and waits until it takes connections.
    bool start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!m_fixed)
                m_port = freeTcpPort();
            QFile file(m_dir.filePath("mosquitto.conf"));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write("listener " + QByteArray::number(m_port) + " 127.0.0.1\n" + m_config);
            file.close();
            m_process.setStandardOutputFile(m_dir.filePath("broker.log"), QIODevice::Append);
            m_process.setStandardErrorFile(m_dir.filePath("broker.log"), QIODevice::Append);
            m_process.start("mosquitto", {"-c", file.fileName()});
            m_process.waitForStarted();
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
                if (acceptsConnections(m_port)) {
                    m_fixed = true;  // a restart takes the same port
                    return true;
                }
                QThread::msleep(10);
            }
            m_process.kill();
            m_process.waitForFinished();
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QByteArray log() const
    {
        QFile file(m_dir.filePath("broker.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_config;
    quint16 m_port = 0;
    bool m_fixed = false;
};

// A client on libmosquitto's own thread that keeps every message it gets.
class MqttWatch
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    explicit MqttWatch(quint16 port, const QStringList &filters = {QStringLiteral("#")},
                       bool connectNow = true)
        : m_port(port), m_filters(filters)
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *m, void *self, int rc) {
            auto *watch = static_cast<MqttWatch *>(self);
            if (rc != 0)
                return;
            for (const QString &filter : watch->m_filters)
                mosquitto_subscribe(m, nullptr, filter.toUtf8().constData(), 1);
            // The marker: its subscription is answered after the retained messages of the others.
            int mid = 0;
            mosquitto_subscribe(m, &mid, "test/marker", 1);
            std::lock_guard lock(watch->m_mutex);
            watch->m_markerMid = mid;
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *, void *self, int mid, int, const int *) {
            auto *watch = static_cast<MqttWatch *>(self);
            std::lock_guard lock(watch->m_mutex);
            if (mid == watch->m_markerMid)
                watch->m_subscribed = true;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
            auto *watch = static_cast<MqttWatch *>(self);
            std::lock_guard lock(watch->m_mutex);
            watch->m_messages.append({QString::fromUtf8(m->topic),
                                      QByteArray(static_cast<const char *>(m->payload), m->payloadlen),
                                      m->retain});
        });
        if (connectNow)
            connect();
    }
    ~MqttWatch()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
        mosquitto_destroy(m_mosq);
    }

    // Connects and waits until the subscriptions stand and their retained messages are here.
    bool connect()
    {
        mosquitto_connect(m_mosq, "127.0.0.1", m_port, 30);
        mosquitto_loop_start(m_mosq);
        return waitUntil([&] {
            std::lock_guard lock(m_mutex);
            return m_subscribed;
        }, 10000);
    }

    QList<Message> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }
    // The messages of one topic, oldest first.
    QList<Message> on(const QString &topic) const
    {
        QList<Message> found;
        for (const Message &m : messages()) {
            if (m.topic == topic)
                found << m;
        }
        return found;
    }
    // The last payload that came on topic; none when nothing came.
    std::optional<QByteArray> last(const QString &topic) const
    {
        const QList<Message> found = on(topic);
        return found.isEmpty() ? std::nullopt : std::optional<QByteArray>(found.last().payload);
    }
    // Waits until the last payload on topic is payload.
    bool waitFor(const QString &topic, const QByteArray &payload, int ms = 10000)
    {
        return waitUntil([&] { return last(topic) == payload; }, ms);
    }
    bool waitUntil(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (done())
                return true;
            QThread::msleep(5);
        }
        return done();
    }
    void publish(const QString &topic, const QByteArray &payload, bool retain = false)
    {
        mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), int(payload.size()),
                          payload.constData(), 1, retain);
    }

private:
    quint16 m_port;
    QStringList m_filters;
    mosquitto *m_mosq = nullptr;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    int m_markerMid = -1;
    bool m_subscribed = false;
};

} // namespace testsupport
