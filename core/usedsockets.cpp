#include "core/usedsockets.h"

#include "core/errors.h"

#include <limits>

namespace core {

void UsedSockets::retire(std::unique_ptr<DatagramSocket> socket, quint32 address)
{
    if (!socket || !socket->bound())
        return;  // closed here: it never had a local port to keep
    const quint64 age = m_nextAge++;
    m_byAge.emplace(age, Kept{address, std::move(socket)});
    m_byAddress.emplace(address, age);
    while (kept() > m_capacity)
        releaseOldest();
}

void UsedSockets::sentFrom(const DatagramSocket &socket)
{
    if (socket.bound())
        releaseOldest();
}

bool UsedSockets::releaseOldest()
{
    if (m_byAge.empty())
        return false;
    release(m_byAge.begin());
    return true;
}

void UsedSockets::releaseFor(quint32 address)
{
    auto at = m_byAddress.lower_bound({address, 0});
    while (at != m_byAddress.end() && at->first == address) {
        m_byAge.erase(at->second);
        at = m_byAddress.erase(at);
    }
}

void UsedSockets::releaseUnless(const std::function<bool(quint32 address)> &wanted)
{
    // Address by address: each is asked once, however many sockets it has.
    for (auto at = m_byAddress.begin(); at != m_byAddress.end();) {
        const quint32 address = at->first;
        const auto next = m_byAddress.upper_bound({address, std::numeric_limits<quint64>::max()});
        if (!wanted(address))
            releaseFor(address);  // erases up to next, which stays valid
        at = next;
    }
}

void UsedSockets::clear()
{
    m_byAddress.clear();
    m_byAge.clear();
}

void UsedSockets::release(std::map<quint64, Kept>::iterator at)
{
    m_byAddress.erase({at->second.address, at->first});
    m_byAge.erase(at);
}

std::unique_ptr<DatagramSocket> openSocket(SocketFactory &factory, UsedSockets &used,
                                           bool othersInFlight)
{
    for (;;) {
        try {
            return factory.open();
        } catch (const ConsoleError &e) {
            if (!e.shortage())
                throw;
            // A used socket kept for its port goes first, else an exchange in flight frees one.
            if (used.releaseOldest())
                continue;
            if (othersInFlight)
                return nullptr;
            throw;
        }
    }
}

FirstSend sendFirst(Exchange &exchange, DatagramSocket &socket, UsedSockets &used,
                    bool othersInFlight)
{
    for (;;) {
        try {
            return {FirstSend::Outcome::Sent, exchange.send(socket), nullptr};
        } catch (const ConsoleError &e) {
            if (!e.shortage() || socket.bound())
                return {FirstSend::Outcome::Failed, {}, std::current_exception()};
            // No local port was free for it: a used socket kept for its port goes first (this
            // one may then get that port), else an exchange in flight frees one.
            if (used.releaseOldest()) {
                exchange = Exchange(exchange.settings());
                continue;
            }
            if (othersInFlight)
                return {FirstSend::Outcome::Wait, {}, nullptr};
            return {FirstSend::Outcome::Failed, {}, std::current_exception()};
        } catch (...) {
            return {FirstSend::Outcome::Failed, {}, std::current_exception()};
        }
    }
}

} // namespace core
