#include "resolve.h"

#include "console/errors.h"
#include "console/text.h"
#include "net/socketerror.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <thread>

namespace net {

namespace {

constexpr int kLookupFailed = 11003;
constexpr int kNoAddress = 11004;

bool isLocalhost(const QString &text)
{
    static const char kName[] = "localhost";
    if (text.size() != qsizetype(sizeof kName - 1))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const char16_t lower = (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
        if (lower != char16_t(kName[i]))
            return false;
    }
    return true;
}

std::optional<quint32> group(const QString &text)
{
    const std::optional<qint32> value = console::tryTextToInteger(text);
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return quint32(*value);
}

LookupResult callLookup(const QString &name, const HostLookup &lookup)
{
    if (!lookup)
        return {kLookupFailed, {}};
    try {
        return lookup(name);
    } catch (...) {
        return {kLookupFailed, {}};
    }
}

} // namespace

LookupResult systemLookup(const QString &name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *answers = nullptr;
    errno = 0;
    const QByteArray node = name.toLocal8Bit();
    const int rc = ::getaddrinfo(node.constData(), nullptr, &hints, &answers);
    if (rc != 0)
        return {winsockErrorFromGai(rc, errno), {}};

    LookupResult result;
    for (const addrinfo *a = answers; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr)
            result.addresses.append(
                ntohl(reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr));
    }
    ::freeaddrinfo(answers);
    return result;
}

LookupResult lookupOffThread(const QString &name, const HostLookup &lookup)
{
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance())
        return callLookup(name, lookup);

    // The worker only ever posts to `context`, which lives until the worker has been joined;
    // the posted call dies with it if the loop already ended (e.g. the application quit).
    LookupResult result;
    QEventLoop loop;
    QObject context;
    std::thread worker([&] {
        result = callLookup(name, lookup);
        QMetaObject::invokeMethod(&context, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

QList<quint32> lookupAddresses(const QString &name, const HostLookup &lookup)
{
    const LookupResult result = lookupOffThread(name, lookup);
    if (result.error != 0)
        throw SocketError(result.error);
    if (result.addresses.isEmpty())
        throw SocketError(kNoAddress);
    return result.addresses;
}

std::optional<quint32> parseTargetAddress(const QString &host)
{
    if (isLocalhost(host))
        return 0x7F000001u;

    const qsizetype dot1 = host.indexOf(u'.');
    if (dot1 < 0)
        return std::nullopt;
    const qsizetype dot2 = host.indexOf(u'.', dot1 + 1);
    if (dot2 < 0)
        return std::nullopt;
    const qsizetype dot3 = host.indexOf(u'.', dot2 + 1);
    if (dot3 < 0)
        return std::nullopt;

    const std::optional<quint32> parts[4] = {
        group(host.left(dot1)),
        group(host.mid(dot1 + 1, dot2 - dot1 - 1)),
        group(host.mid(dot2 + 1, dot3 - dot2 - 1)),
        group(host.mid(dot3 + 1)),
    };
    quint32 address = 0;
    for (const auto &part : parts) {
        if (!part)
            return std::nullopt;
        address = (address << 8) | *part;
    }
    return address;
}

quint32 resolveTarget(const QString &host, const HostLookup &lookup)
{
    if (const std::optional<quint32> address = parseTargetAddress(host))
        return *address;
    return lookupAddresses(host, lookup).first();
}

QString dottedAddress(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

} // namespace net
