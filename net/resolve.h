#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace net {

// IPv4 addresses are quint32 in host byte order throughout (127.0.0.1 == 0x7F000001).
struct LookupResult
{
    int error = 0;               // Windows Sockets number (11001.. for lookups), 0 on success
    QList<quint32> addresses;    // IPv4 answers in the resolver's order
};

// The system's host-name lookup, behind a function object so that tests never ask a
// nameserver. It may be slow: resolveTarget() runs it off the caller's thread.
using HostLookup = std::function<LookupResult(const QString &name)>;
LookupResult systemLookup(const QString &name);

// Runs the lookup on a thread of its own and returns at once. When it has finished, `answered`
// gets its result on context's thread, as a queued call, unless context is gone by then: then
// the result is dropped (the lookup itself cannot be stopped; it ends in its own time). A lookup
// that throws counts as error 11003.
using LookupAnswered = std::function<void(const LookupResult &result)>;
void lookupAsync(QObject *context, const QString &name, const HostLookup &lookup,
                 const LookupAnswered &answered);

// The same lookup while the caller's event loop keeps handling events (a slow lookup must not
// freeze the window); returns when the lookup has finished. Without a QCoreApplication it simply
// calls the lookup.
LookupResult lookupOffThread(const QString &name, const HostLookup &lookup);

// The lookup's IPv4 answers, never empty. Throws SocketError with the lookup's number (11004
// when it succeeded without an IPv4 answer).
QList<quint32> lookupAddresses(const LookupResult &result);
// The same for a name looked up by lookupOffThread().
QList<quint32> lookupAddresses(const QString &name, const HostLookup &lookup);

// "LOCALHOST" in any case (ASCII letters), or four groups cut at the first three dots, each a
// TextToInteger value in 0..255. std::nullopt when the text is neither: it goes to the lookup.
std::optional<quint32> parseTargetAddress(const QString &host);

// The target address for a host text: parseTargetAddress(), else the lookup's first IPv4
// answer from lookupAddresses().
quint32 resolveTarget(const QString &host, const HostLookup &lookup);

QString dottedAddress(quint32 address);

} // namespace net
