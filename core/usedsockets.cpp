#include "core/usedsockets.h"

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

} // namespace core
