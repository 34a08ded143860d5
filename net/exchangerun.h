#pragma once

// The exchanges of a run on the Qt event loop of the thread it lives on: the window's runs of a
// batch file and its repeats. The same rules as udpcmd's batch driver, on the same parts:
//
// - Every item is a core::Exchange on a fresh socket of its own, up to `parallel` at once.
// - Items wait in runtime::ModuleQueues: one exchange at a time per module (address and port),
//   a module's items in the order they were added, with a gap after the end of its last one.
// - A host name is looked up off the thread (net::lookupAsync()), items with the same name share
//   a lookup that is still running, and the items after it go on meanwhile.
// - A used socket stays open, unread, while a later item may go to its address
//   (core::UsedSockets): no later exchange gets its local port while a late answer may come.
// - When descriptors run out, the next item waits for an exchange in flight to end.
//
// Everything is driven by socket notifiers and one timer of the event loop it lives in, never by
// a nested loop: a modal box opened meanwhile (its own loop handles the same events) holds
// nothing up. Each finished exchange is reported whole, its lines together (a send line per try,
// then the outcome line) and its record (core/exchangerecord.h).

#include "core/exchange.h"
#include "core/exchangerecord.h"
#include "core/logline.h"
#include "core/runexchange.h"
#include "core/usedsockets.h"
#include "net/resolve.h"
#include "runtime/modulequeues.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace net {

// One exchange of a run.
struct RunItem
{
    qint64 line = 0;              // the batch file's line; 0: none
    std::optional<qint64> round;  // a repeat's round
    core::ExchangeRequest request;
    qint32 timeoutMs = core::kReceiveTimeoutMs;  // per try
    int retries = 0;              // further tries after the first
    QString name;                 // the target's name; null: none
    std::shared_ptr<const core::AnswerRule> answer;  // how its answer is judged; null: not
};

// A finished exchange.
struct RunResult
{
    qint64 index = 0;  // in the order the items were added, from 0
    QList<core::LogLine> lines;
    core::ExchangeRecord record;
};

class ExchangeRun : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int parallel = 32;
        qint64 gapNs = 0;
    };
    // Makes the item of an index when its turn to be read comes (a batch of a million lines is
    // not kept as a million items). One that throws (a core::ConsoleError) fails its item.
    using Items = std::function<RunItem(qint64 index)>;

    explicit ExchangeRun(Settings settings, net::HostLookup lookup = net::systemLookup,
                         core::SocketFactory *sockets = nullptr, QObject *parent = nullptr);
    ~ExchangeRun() override;

    // count more items, made by items(0) .. items(count - 1) as they are read; they start as
    // they may, from the event loop (never inside this call).
    void add(qint64 count, Items items);
    // More items may follow later (a repeat's next round): the used sockets are kept for them.
    void setMoreToCome(bool more);
    // Nothing new starts; the exchanges in flight go on to their end.
    void stop();

    qint64 added() const { return m_added; }
    qint64 done() const { return m_done; }
    qint64 inFlight() const { return m_inFlight; }
    bool stopped() const { return m_stopped; }
    // Nothing in flight, waiting or still to be read.
    bool idle() const;

signals:
    // Exchanges that have finished, in the order they did, a few at a time: one signal for all
    // that finished in one pass of the event loop (a receiver on another thread is woken once
    // for them, not once each).
    void finished(const QList<net::RunResult> &results);
    // Idle again: every item added has finished, or after stop() the last one in flight did.
    // Emitted from the event loop.
    void idleAgain();

private:
    struct Pending
    {
        qint64 index = 0;
        RunItem item;
        quint32 address = 0;
        quint16 port = 0;
        QByteArray datagram;
        bool built = false;          // port and datagram read
        QList<core::LogLine> lines;  // the send lines so far
        qint64 departureNs = 0;      // the first try's
        runtime::Module module() const { return {address, port}; }
    };
    struct Flight
    {
        std::unique_ptr<Pending> pending;
        std::unique_ptr<core::DatagramSocket> socket;
        std::unique_ptr<core::Exchange> exchange;
        std::unique_ptr<QSocketNotifier> notifier;
        quint32 generation = 0;
    };
    struct Source
    {
        qint64 next = 0;
        qint64 count = 0;
        qint64 base = 0;  // the index of its first item
        Items items;
    };
    struct Deadline
    {
        qint64 atNs;
        std::size_t slot;
        quint32 generation;
        auto operator<=>(const Deadline &) const = default;
    };

    void schedule();  // work() from the event loop, once
    void work();
    void read();
    void startReady();
    std::unique_ptr<core::DatagramSocket> openSocket();
    void start(std::unique_ptr<Pending> pending, std::unique_ptr<core::DatagramSocket> socket);
    void readable(std::size_t slot, quint32 generation);
    void due();
    void afterTry(Flight &flight, int triedBefore);
    void finishFlight(std::size_t slot);
    void fail(Pending &pending, std::exception_ptr error, bool sendLine);
    void report(Pending &pending, core::ExchangeRecord::Outcome outcome, const core::Exchange *exchange,
                std::exception_ptr error);
    void lookedUp(const QString &host, const net::LookupResult &result);
    void retire(std::unique_ptr<core::DatagramSocket> socket, quint32 address);
    bool laterItemMayGoTo(quint32 address) const;
    void sweepUsedSockets();
    void arm();
    void checkIdle();
    void deliver();

    Settings m_settings;
    net::HostLookup m_lookup;
    std::unique_ptr<core::SocketFactory> m_ownSockets;
    core::SocketFactory *m_sockets = nullptr;
    runtime::ModuleQueues<std::unique_ptr<Pending>> m_queues;
    core::UsedSockets m_usedSockets;
    std::deque<Source> m_sources;
    std::unordered_map<QString, std::vector<std::unique_ptr<Pending>>> m_lookups;  // by host, while looked up
    qint64 m_waitingForNames = 0;
    QList<RunResult> m_finished;  // not yet delivered
    std::vector<Flight> m_flights;
    std::vector<std::size_t> m_freeSlots;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> m_deadlines;
    QTimer m_timer;
    qint64 m_armedAt = 0;  // what m_timer is armed for (monotonic)
    bool m_workScheduled = false;
    bool m_outOfSockets = false;
    bool m_moreToCome = false;
    bool m_stopped = false;
    bool m_wasIdle = true;
    qint64 m_added = 0;
    qint64 m_done = 0;
    qint64 m_inFlight = 0;
};

} // namespace net

Q_DECLARE_METATYPE(net::RunResult)
Q_DECLARE_METATYPE(QList<net::RunResult>)
