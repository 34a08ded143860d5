#pragma once

#include "net/resolve.h"

#include <QList>
#include <QString>

#include <functional>

namespace net {

// The local computer's queries, injectable for tests.
struct HostQueries
{
    std::function<QString()> hostName;                   // up to the first NUL; empty if none
    HostLookup lookup;                                   // resolves the host name
    std::function<QList<quint32>()> interfaceAddresses;  // IPv4 of interfaces up, not loopback
};
HostQueries systemHostQueries();

// The host name as the system reports it (gethostname(), a buffer of 250, up to the first NUL);
// the empty text when it reports none. Raises nothing.
QString localHostName(const HostQueries &queries);

// The first IPv4 address the resolver gave for the host name, from its answer to the host
// name's lookup. On Linux that is often only 127.0.1.1 or 127.0.0.1, which tells the operator
// nothing: when every answer is a loopback address, the first address of an interface that is
// up and not loopback is shown instead (the resolver's answer when there is none). Throws
// SocketError when the name did not resolve (11004 when it resolved to no IPv4 address).
QString firstLocalAddress(const LookupResult &hostNameAnswer, const HostQueries &queries);

// The first local address without holding up the caller, for the window's creation: the lookup
// of localHostName() and the query of the interfaces run on a thread of their own
// (lookupAsync()). `answered` gets the address, or the number of the SocketError that
// firstLocalAddress() throws with an empty address, on context's thread; nothing when context
// is gone by then.
using LocalAddressAnswered = std::function<void(const QString &address, int error)>;
void lookupFirstLocalAddress(QObject *context, const HostQueries &queries,
                             const LocalAddressAnswered &answered);

} // namespace net
