#pragma once

// The exchanges of the bridge, by module (address and port): runtime::ModuleQueues, the same
// queues as udpcmd's, keeps one exchange at a time per module, commands before polls, each in
// the order it came. Every exchange is a core::Exchange on a fresh socket (core::UsedSockets
// keeps the used ones until the next has its own port), watched in the caller's epoll set; the
// caller feeds it readable() and due().

#include "core/datagram.h"
#include "core/exchange.h"
#include "core/usedsockets.h"
#include "runtime/modulequeues.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace udpbridge {

struct ExchangeResult
{
    enum class Kind { Answer, NoAnswer, Failure };
    Kind kind = Kind::NoAnswer;
    QByteArray answer;
    QString failure;  // the console's text of it
    int attempts = 0;
    qint64 startedNs = 0;  // monotonic: when its first datagram left (or it failed)
};

struct ExchangeJob
{
    quint32 address = 0;
    quint16 port = 0;
    QByteArray datagram;
    bool command = false;  // before every poll that waits
    int retries = 0;
    qint32 timeoutMs = 10000;
    std::function<void(const ExchangeResult &)> done;
};

class ModuleQueue
{
public:
    // Sockets go into epoll with tags from tagBase up.
    ModuleQueue(int epoll, quint64 tagBase, core::SocketFactory &sockets);
    ~ModuleQueue();
    ModuleQueue(const ModuleQueue &) = delete;
    ModuleQueue &operator=(const ModuleQueue &) = delete;

    void submit(ExchangeJob job);
    bool owns(quint64 tag) const { return tag >= m_tagBase && tag - m_tagBase < quint64(m_slots.size()); }
    void readable(quint64 tag, core::Instant now);
    void due(core::Instant now);
    std::optional<qint64> nextDueAt() const;  // monotonic ns
    qsizetype waiting() const { return qsizetype(m_queues.size()); }
    qsizetype running() const { return m_running; }

private:
    struct Slot
    {
        std::unique_ptr<core::DatagramSocket> socket;
        std::unique_ptr<core::Exchange> exchange;
        ExchangeJob job;
        runtime::Module module;
        qint64 startedNs = 0;
    };

    void startReady();
    void start(runtime::Module module, ExchangeJob job);
    // reported: its socket's one report came (and disarmed it).
    void finish(std::size_t slot, bool reported);
    void end(runtime::Module module, bool sent, ExchangeJob &job, const ExchangeResult &result);

    int m_epoll;
    quint64 m_tagBase;
    core::SocketFactory &m_sockets;
    runtime::ModuleQueues<ExchangeJob> m_queues;
    core::UsedSockets m_used;
    qint64 m_order = 0;
    bool m_starting = false;
    std::vector<Slot> m_slots;
    std::vector<std::size_t> m_free;
    qsizetype m_running = 0;
};

} // namespace udpbridge
