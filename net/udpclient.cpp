#include "net/udpclient.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

namespace net {

namespace {

// On a local network the answer is often there within a millisecond. A first look that short,
// without the event loop, keeps a quick exchange as cheap as the bare system calls, and no
// operator notices the window's events waiting that long.
constexpr int kFirstLookMs = 1;

bool haveEventLoop()
{
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance();
}

// Milliseconds until the exchange is due, rounded up (a timer that fires early only costs a
// look); -1 when it waits without limit.
int msUntilDue(const core::Exchange &exchange)
{
    const std::optional<qint64> at = exchange.dueAt();
    if (!at)
        return -1;
    const qint64 ns = *at - core::now().monoNs;
    return ns <= 0 ? 0 : int(qMin<qint64>((ns + 999999) / 1000000, INT_MAX));
}

// One look with poll(), up to ms; whatever is there is handed to the exchange.
void look(core::Exchange &exchange, int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, ms);
    if (n > 0)
        exchange.readable(core::now());
    else if (n < 0 && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a failing check: nothing ready
    exchange.due(core::now());
}

} // namespace

// A receive that waits in its nested event loop. close() reaches it through m_wait: it drops
// the notifier before the descriptor goes away and ends the loop.
struct UdpClient::Wait
{
    QEventLoop *loop = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    bool abandoned = false;

    void abandon()
    {
        notifier.reset();
        abandoned = true;
        loop->quit();
    }
};

UdpClient::UdpClient(HostLookup lookup, SocketApi *api)
    : m_lookup(std::move(lookup)), m_sockets(api ? *api : systemSocketApi())
{
    startNetworkStack(m_sockets.api());
}

UdpClient::~UdpClient()
{
    close();
}

void UdpClient::setActive(bool active)
{
    if (active)
        open();
    else
        close();
}

void UdpClient::open()
{
    if (m_socket)
        return;
    m_socket = m_sockets.open();
}

void UdpClient::close()
{
    if (!m_socket)
        return;
    if (m_wait)
        m_wait->abandon();
    if (m_exchange) {
        m_exchange->abandon();
        m_exchange.reset();
    }
    // Its local port stays taken until the next socket has one of its own.
    m_used.retire(std::move(m_socket), m_target);
}

void UdpClient::send(const QByteArray &payload)
{
    const QString host = m_host;
    const auto port = quint16(m_port);
    // Resolved before the socket is opened: a failed lookup leaves it closed.
    const quint32 target = resolveTarget(host, m_lookup);
    open();
    m_target = target;
    m_targetPort = port;
    m_exchange = std::make_shared<core::Exchange>(
        core::Exchange::Settings{target, port, payload, 0, m_bufferSize});
    try {
        m_exchange->send(*m_socket);
    } catch (...) {
        m_used.sentFrom(*m_socket);
        throw;
    }
    // The socket kept since the last exchange has done its part once this one has its port.
    m_used.sentFrom(*m_socket);
}

QByteArray UdpClient::receive(qint32 timeoutArg)
{
    open();
    const qint32 timeout =
        timeoutArg == core::kUseReceiveTimeout ? m_receiveTimeout : timeoutArg;
    if (!m_exchange) {
        // Nothing sent from this socket: whatever the target sends counts.
        m_exchange = std::make_shared<core::Exchange>(
            core::Exchange::Settings{m_target, m_targetPort, {}, 0, m_bufferSize});
        m_exchange->attach(*m_socket);
    }
    const std::shared_ptr<core::Exchange> exchange = m_exchange;
    const int fd = m_socket->descriptor();
    exchange->wait(timeout, core::now());

    if (!haveEventLoop()) {
        waitWithPoll(*exchange, fd);
    } else {
        look(*exchange, fd, qMin(kFirstLookMs, msUntilDue(*exchange) < 0 ? kFirstLookMs
                                                                          : msUntilDue(*exchange)));
        if (!exchange->over()) {
            if (!waitInEventLoop(*exchange, fd))
                return QByteArray();
        } else if (exchange->state() == core::Exchange::State::NoAnswer) {
            // A wait of one check still lets the window's pending events through once.
            QCoreApplication::processEvents();
        }
    }
    switch (exchange->state()) {
    case core::Exchange::State::Answered:
        return exchange->answer();
    case core::Exchange::State::Failed:
        std::rethrow_exception(exchange->failure());
    default:
        return QByteArray();
    }
}

core::UdpEndpoint::SendStamps UdpClient::lastSend() const
{
    SendStamps stamps;
    if (!m_exchange || m_exchange->tries() == 0)  // none, or a wait without a send
        return stamps;
    stamps.address = m_exchange->settings().address;
    stamps.departureNs = m_exchange->departureNs();
    stamps.attempts = m_exchange->attempts();
    if (m_exchange->state() == core::Exchange::State::Answered)
        stamps.roundTripNs = m_exchange->roundTripNs();
    return stamps;
}

bool UdpClient::waitInEventLoop(core::Exchange &exchange, int fd)
{
    QEventLoop loop;
    Wait wait;
    wait.loop = &loop;
    wait.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // What is queued is judged where the notifier reports it, in bounded portions, so a flood
    // that got past the kernel filter is read between the window's events.
    QObject::connect(wait.notifier.get(), &QSocketNotifier::activated, &loop, [&] {
        exchange.readable(core::now());
        exchange.due(core::now());
        if (exchange.over()) {
            wait.notifier->setEnabled(false);
            loop.quit();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    const auto arm = [&] {
        const int ms = msUntilDue(exchange);
        if (ms >= 0)
            timer.start(ms);
    };
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        exchange.due(core::now());
        if (exchange.over())
            loop.quit();
        else
            arm();
    });
    arm();

    // A receive nested in this one (a handler that runs during the wait) ends this wait first:
    // two notifiers must never watch the same descriptor.
    Wait *outer = m_wait;
    if (outer)
        outer->abandon();
    m_wait = &wait;
    loop.exec();
    m_wait = outer;
    wait.notifier.reset();

    if (wait.abandoned || exchange.state() == core::Exchange::State::Abandoned)
        return false;
    if (!exchange.over()) {
        // The loop ended for neither: the application is quitting, and no event loop runs any
        // more. Finish the wait without events, so the outcome still follows the deadline.
        waitWithPoll(exchange, fd);
    }
    return true;
}

void UdpClient::waitWithPoll(core::Exchange &exchange, int fd)
{
    while (!exchange.over())
        look(exchange, fd, msUntilDue(exchange));
}

} // namespace net
