#pragma once

// An endpoint for tests of the exchange's rules without a socket: it writes down every call, in
// order, into the same trace as the log lines, and fails where the test says so.

#include "core/errors.h"
#include "core/udpendpoint.h"

#include <QStringList>

#include <functional>

namespace testsupport {

class TracingEndpoint : public core::UdpEndpoint
{
public:
    explicit TracingEndpoint(QStringList &trace) : m_trace(trace) {}

    void setActive(bool active) override
    {
        m_trace << QStringLiteral("active %1").arg(active);
        if (active && !openFailure.isEmpty())
            throw core::ConsoleError(openFailure);
        m_active = active;
    }
    bool active() const override { return m_active; }
    void setHost(const QString &host) override
    {
        m_trace << QStringLiteral("host ") + host;
        m_host = host;
    }
    QString host() const override { return m_host; }
    void setPort(qint32 port) override
    {
        m_trace << QStringLiteral("port %1").arg(port);
        m_port = port;
    }
    qint32 port() const override { return m_port; }
    void setReceiveTimeout(qint32 ms) override { m_timeout = ms; }
    qint32 receiveTimeout() const override { return m_timeout; }
    qint32 bufferSize() const override { return core::kDefaultBufferSize; }

    void send(const QByteArray &payload) override
    {
        m_trace << QStringLiteral("send ") + QString::fromLatin1(payload);
        m_active = true;
        if (!sendFailure.isEmpty())
            throw core::ConsoleError(sendFailure);
    }
    QByteArray receive(qint32 timeoutArg) override
    {
        m_trace << QStringLiteral("receive %1").arg(timeoutArg);
        if (duringReceive)
            duringReceive();
        if (!receiveFailure.isEmpty())
            throw core::ConsoleError(receiveFailure);
        return answer;
    }

    QString openFailure;  // for Active := true
    QString sendFailure;
    QString receiveFailure;
    QByteArray answer;
    std::function<void()> duringReceive;

private:
    QStringList &m_trace;
    bool m_active = true;
    QString m_host = QStringLiteral("192.168.0.xxx");
    qint32 m_port = 8090;
    qint32 m_timeout = core::kReceiveTimeoutMs;
};

} // namespace testsupport
