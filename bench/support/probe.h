#pragma once

// Probes of how soon the main thread handles an event that reaches it from outside while an
// exchange waits: an event posted from another thread (how a window system's reader thread
// hands over its events), or data on a socket the main thread watches (how a file descriptor
// wakes the loop). Each records its latencies in ms.

#include "bench/support/benchutil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace bench {

constexpr QEvent::Type kProbeEvent = QEvent::Type(QEvent::User + 1);

struct ProbeEvent : QEvent
{
    explicit ProbeEvent(double stamp) : QEvent(kProbeEvent), stampUs(stamp) {}
    double stampUs;
};

class PostedProbe : public QObject
{
public:
    std::vector<double> latencyMs;
    // Any thread: the event carries the moment it was posted.
    void post() { QCoreApplication::postEvent(this, new ProbeEvent(nowUs())); }
    bool event(QEvent *e) override
    {
        if (e->type() != kProbeEvent)
            return QObject::event(e);
        latencyMs.push_back((nowUs() - static_cast<ProbeEvent *>(e)->stampUs) / 1000);
        return true;
    }
};

class SocketProbe
{
public:
    std::vector<double> latencyMs;
    SocketProbe()
    {
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, m_pair) != 0)
            fatal("socketpair");
        m_notifier = std::make_unique<QSocketNotifier>(m_pair[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            double stamp = 0;
            if (::read(m_pair[0], &stamp, sizeof stamp) == sizeof stamp)
                latencyMs.push_back((nowUs() - stamp) / 1000);
        });
    }
    ~SocketProbe()
    {
        m_notifier.reset();
        ::close(m_pair[0]);
        ::close(m_pair[1]);
    }
    // Any thread: writes the moment it was sent.
    void write()
    {
        const double stamp = nowUs();
        (void)!::write(m_pair[1], &stamp, sizeof stamp);
    }

private:
    int m_pair[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace bench
