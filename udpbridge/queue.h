#pragma once

// The exchanges of the bridge, a queue per module (address and port): one exchange at a time
// per module, commands before polls, each kind in the order it came. Every exchange is a
// core::Exchange on a fresh socket (RetiredSockets keeps the used ones until the next has its
// own port), watched in the caller's epoll set; the caller feeds it readable() and due().

#include "core/datagram.h"
#include "core/exchange.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace udpbridge {

struct ExchangeResult
{
    enum class Kind { Answer, NoAnswer, Failure };
    Kind kind = Kind::NoAnswer;
    QByteArray answer;
    QString failure;  // the console's text of it
    int attempts = 0;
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
    qsizetype waiting() const { return m_waiting; }
    qsizetype running() const { return m_running; }

private:
    struct Module
    {
        std::deque<ExchangeJob> commands;
        std::deque<ExchangeJob> polls;
        bool busy = false;
    };
    struct Slot
    {
        std::unique_ptr<core::DatagramSocket> socket;
        std::unique_ptr<core::Exchange> exchange;
        ExchangeJob job;
        quint64 module = 0;
    };

    void startNext(quint64 key);
    void finish(std::size_t slot);
    void end(quint64 key, ExchangeJob &job, const ExchangeResult &result);

    int m_epoll;
    quint64 m_tagBase;
    core::SocketFactory &m_sockets;
    core::RetiredSockets m_retired;
    std::unordered_map<quint64, Module> m_modules;
    std::vector<Slot> m_slots;
    std::vector<std::size_t> m_free;
    qsizetype m_waiting = 0;
    qsizetype m_running = 0;
};

} // namespace udpbridge
