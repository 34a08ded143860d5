#include "net/resolve.h"

#include "core/errors.h"
#include "core/exchangerecord.h"
#include "core/text.h"
#include "net/socketerror.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>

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

std::optional<quint32> group(QStringView text)
{
    const std::optional<qint32> value = core::tryTextToInteger(text);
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

// lookupAsync(), and the thread it runs on while that is still running (nullptr once it has
// been deleted, and when no thread could be started).
QPointer<QThread> startLookup(QObject *context, const QString &name, const HostLookup &lookup,
                              const LookupAnswered &answered)
{
    // The thread writes the result before it emits finished(); the connection to context
    // carries it over as a queued call, and Qt drops that call when context is destroyed first,
    // also while the thread is just emitting.
    auto result = std::make_shared<LookupResult>();
    QThread *worker =
        QThread::create([result, name, lookup] { *result = callLookup(name, lookup); });
    worker->setObjectName(QStringLiteral("HostLookup"));
    QObject::connect(worker, &QThread::finished, context,
                     [result, answered] { answered(*result); });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    if (worker->isRunning() || worker->isFinished())
        return worker;

    // No thread to be had (the process is at its limit): the lookup runs here, and the answer
    // still comes as a queued call.
    delete worker;
    const LookupResult here = callLookup(name, lookup);
    QMetaObject::invokeMethod(
        context, [here, answered] { answered(here); }, Qt::QueuedConnection);
    return nullptr;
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

void lookupAsync(QObject *context, const QString &name, const HostLookup &lookup,
                 const LookupAnswered &answered)
{
    startLookup(context, name, lookup, answered);
}

LookupResult lookupOffThread(const QString &name, const HostLookup &lookup)
{
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance())
        return callLookup(name, lookup);

    std::optional<LookupResult> result;
    QEventLoop loop;
    const QPointer<QThread> worker =
        startLookup(&loop, name, lookup, [&result, &loop](const LookupResult &answer) {
            result = answer;
            loop.quit();
        });
    loop.exec();
    if (!result) {
        // The loop ended before the answer came (the application quits): the caller still gets
        // the lookup's result, without handling any further events.
        if (worker)
            worker->wait();
        QCoreApplication::sendPostedEvents(&loop, QEvent::MetaCall);
    }
    return result.value_or(LookupResult{kLookupFailed, {}});
}

QList<quint32> lookupAddresses(const LookupResult &result)
{
    if (result.error != 0)
        throw SocketError(result.error);
    if (result.addresses.isEmpty())
        throw SocketError(kNoAddress);
    return result.addresses;
}

QList<quint32> lookupAddresses(const QString &name, const HostLookup &lookup)
{
    return lookupAddresses(lookupOffThread(name, lookup));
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

    const QStringView text(host);
    const std::optional<quint32> parts[4] = {
        group(text.first(dot1)),
        group(text.sliced(dot1 + 1, dot2 - dot1 - 1)),
        group(text.sliced(dot2 + 1, dot3 - dot2 - 1)),
        group(text.sliced(dot3 + 1)),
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
    return core::dottedQuad(address);
}

} // namespace net
