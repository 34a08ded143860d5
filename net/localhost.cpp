/*
 * Finds the computer's host name and one IPv4 address to show for it. The system is asked through
 * the functions of a HostQueries, and a single picking rule serves both entry points. One takes a
 * lookup already answered and lets its error throw; the other looks up and picks on a worker
 * thread, then hands over text or an error number.
 */
#include "net/localhost.h"

#include "net/socketerror.h"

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
    // One byte less is offered, so the zeroed last byte still ends a name cut to fit.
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

quint32 pickLocalAddress(const LookupResult &hostNameAnswer, const HostQueries &queries)
{
    // Throws on an error or an empty answer, so first() below has an element.
    const QList<quint32> addresses = lookupAddresses(hostNameAnswer);
    // One answer outside 127.x.x.x skips the interfaces, even when the first answer is loopback.
    if (std::all_of(addresses.cbegin(), addresses.cend(), isLoopback)
        && queries.interfaceAddresses) {
        const QList<quint32> interfaces = queries.interfaceAddresses();
        if (!interfaces.isEmpty())
            return interfaces.first();
    }
    return addresses.first();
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
    return dottedAddress(pickLocalAddress(hostNameAnswer, queries));
}

void lookupFirstLocalAddress(QObject *context, const HostQueries &queries,
                             const LocalAddressAnswered &answered)
{
    // What may wait for the system, the lookup and the query of the interfaces, runs on the
    // lookup's thread; its one answer is the address picked.
    const HostLookup pick = [queries](const QString &name) -> LookupResult {
        // Caught here because lookupAsync() turns anything thrown into 11003, which would hide an
        // 11004.
        try {
            return {0, {pickLocalAddress(queries.lookup(name), queries)}};
        } catch (const SocketError &error) {
            return {error.number(), {}};
        }
    };
    // The host name is read on the caller's thread, before the worker starts.
    lookupAsync(context, localHostName(queries), pick, [answered](const LookupResult &result) {
        answered(result.error ? QString() : dottedAddress(result.addresses.first()),
                 result.error);
    });
}

} // namespace net
