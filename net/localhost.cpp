#include "localhost.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace net {

namespace {

bool isLoopback(quint32 address) { return (address >> 24) == 127; }

QString systemHostName()
{
    char buffer[250] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buffer, qsizetype(qstrnlen(buffer, sizeof buffer)));
}

QList<quint32> systemInterfaceAddresses()
{
    QList<quint32> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const quint32 address =
            ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        if (!isLoopback(address))
            addresses.append(address);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace

HostQueries systemHostQueries()
{
    return {systemHostName, systemLookup, systemInterfaceAddresses};
}

QString localHostName(const HostQueries &queries)
{
    return queries.hostName ? queries.hostName() : QString();
}

QString firstLocalAddress(const LookupResult &hostNameAnswer, const HostQueries &queries)
{
    const QList<quint32> addresses = lookupAddresses(hostNameAnswer);
    if (std::all_of(addresses.cbegin(), addresses.cend(), isLoopback)
        && queries.interfaceAddresses) {
        const QList<quint32> interfaces = queries.interfaceAddresses();
        if (!interfaces.isEmpty())
            return dottedAddress(interfaces.first());
    }
    return dottedAddress(addresses.first());
}

} // namespace net
