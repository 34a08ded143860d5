#pragma once

// Sockets for tests of the exchange engine without the network: what a socket reads is queued
// by the test, with the arrival times the test chooses, and every call is written into a trace.

#include "core/datagram.h"
#include "core/errors.h"

#include <QList>
#include <QStringList>

#include <deque>

namespace testsupport {

class ScriptedSocket : public core::DatagramSocket
{
public:
    ScriptedSocket(QStringList &trace, int fd) : m_trace(trace), m_fd(fd) {}
    ~ScriptedSocket() override { m_trace << QStringLiteral("close %1").arg(m_fd); }

    int descriptor() const override { return m_fd; }
    bool bound() const override { return m_bound; }
    qint64 sendTo(quint32 address, quint16 port, const QByteArray &payload) override
    {
        m_trace << QStringLiteral("send %1 %2:%3 %4")
                       .arg(m_fd)
                       .arg(address, 0, 16)
                       .arg(port)
                       .arg(QString::fromLatin1(payload));
        if (noPortFree)
            throw core::ConsoleError(QStringLiteral("no local port"), true);
        m_bound = true;
        if (!sendFailure.isEmpty())
            throw core::ConsoleError(sendFailure);
        return nextDeparture;
    }
    core::Incoming read(qint32) override
    {
        ++reads;
        if (queued.empty())
            return {};
        core::Incoming incoming = queued.front();
        queued.pop_front();
        return incoming;
    }
    void keepOnlySource(quint32 address) override
    {
        m_trace << QStringLiteral("filter %1 %2").arg(m_fd).arg(address, 0, 16);
    }

    // What the next reads find.
    void datagram(quint32 from, const QByteArray &payload, qint64 arrivalNs, quint16 port = 9)
    {
        core::Incoming incoming = core::Incoming::of(core::Incoming::Kind::Datagram);
        incoming.address = from;
        incoming.port = port;
        incoming.payload = payload;
        incoming.arrivalNs = arrivalNs;
        queued.push_back(incoming);
    }
    // A report about our datagram to to:port, sent by offender: that the port is closed, or
    // (portClosed false) that the host or network cannot be reached.
    void report(quint32 to, quint16 port, const QString &failure, bool portClosed,
                quint32 offender, qint64 arrivalNs = 0)
    {
        core::Incoming incoming = core::Incoming::of(core::Incoming::Kind::Report);
        incoming.address = to;
        incoming.port = port;
        incoming.portUnreachable = portClosed;
        incoming.offender = offender;
        incoming.arrivalNs = arrivalNs;
        incoming.error = std::make_exception_ptr(core::ConsoleError(failure));
        queued.push_back(incoming);
    }

    qint64 nextDeparture = 0;
    QString sendFailure;  // after the socket got its local port
    bool noPortFree = false;  // the send fails before the socket gets one
    std::deque<core::Incoming> queued;
    int reads = 0;

private:
    QStringList &m_trace;
    int m_fd;
    bool m_bound = false;
};

} // namespace testsupport
