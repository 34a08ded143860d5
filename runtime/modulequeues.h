#pragma once

// What waits for a module (an address and port, where an exchange goes), and whose turn it is.
// The rules every program that talks to many modules keeps:
//
// - A module has at most one item in flight: its next item starts once the one before has
//   finished().
// - A module's items go by rank: Priority::First before every Priority::Normal one (a command
//   before the polls of that module), then by the caller's order, a number (equal ones in the
//   order they were added). A caller that counts keeps the order of insertion; one that adds an
//   item late (a line that waited for its host name) places it by its number among the items
//   not yet started.
// - With a gap, the next item of a module waits that long after the end of its last one that
//   sent something. The gap is remembered while nothing waits there, for an item added later
//   (the next round's).
// - Of the modules whose next item may start, the one whose item ranks first starts first.
//
// It keeps no clock and no limit of how many run at once: the caller passes the monotonic time,
// takes as many items as it may start, and wakes at nextReadyAt() when a gap holds an item back,
// so an epoll loop and a Qt event loop drive it alike. Every call costs O(log n) in the modules
// (an item added late also costs the items it is placed before).

#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

namespace runtime {

struct Module
{
    quint32 address = 0;  // IPv4, host byte order
    quint16 port = 0;
    friend bool operator==(const Module &, const Module &) = default;
};

enum class Priority { First, Normal };

template <typename Item>
class ModuleQueues
{
public:
    struct Taken
    {
        Module module;
        Item item;
    };

    explicit ModuleQueues(qint64 gapNs = 0) : m_gapNs(gapNs) {}

    void add(Module module, Item item, qint64 order, Priority priority = Priority::Normal);

    // Whether an item may start at nowNs: its module has none in flight and no gap to wait.
    bool hasReady(qint64 nowNs);
    // The first of them (hasReady() said there is one); its module is busy until finished().
    Taken takeReady(qint64 nowNs);
    // The item in flight at module is over; sent: something went out, so its gap begins now.
    void finished(Module module, bool sent, qint64 nowNs);
    // When the earliest gap ends that holds an item back.
    std::optional<qint64> nextReadyAt() const;

    qint64 size() const { return m_size; }  // items not yet taken
    // Whether an item not yet taken goes to a module at address.
    bool queuedFor(quint32 address) const { return m_atAddress.count(address) != 0; }
    // Every item not yet taken, in no particular order; items in flight and gaps stay as they are.
    std::vector<Item> takeAll();

private:
    struct Rank
    {
        Priority priority;
        qint64 order;
        auto operator<=>(const Rank &) const = default;
    };
    struct Entry
    {
        Rank rank;
        Item item;
    };
    struct Queue
    {
        Module module;
        std::deque<Entry> items;
        bool busy = false;    // an item in flight
        qint64 freeAt = 0;    // the end of a gap not yet over (as far as known), else 0
        bool gapListed = false;
    };
    // A module whose first item may start, with that item's rank; stale once the module is busy
    // or another item is its first (looked at when it comes up).
    struct Turn
    {
        Rank rank;
        quint64 key;
        auto operator<=>(const Turn &) const = default;
    };
    struct GapEnd
    {
        qint64 at;
        quint64 key;
        auto operator<=>(const GapEnd &) const = default;
    };
    template <typename T>
    using MinHeap = std::priority_queue<T, std::vector<T>, std::greater<T>>;

    static quint64 keyOf(Module module) { return (quint64(module.address) << 16) | module.port; }
    void offer(quint64 key, Queue &queue);
    bool current(const Turn &turn) const;
    void endGaps(qint64 nowNs);
    void forget(quint32 address);

    const qint64 m_gapNs;
    std::unordered_map<quint64, Queue> m_queues;
    MinHeap<Turn> m_turns;
    MinHeap<GapEnd> m_gaps;  // of modules with items, one each
    std::unordered_map<quint32, qint64> m_atAddress;  // items not yet taken, by address
    qint64 m_size = 0;
};

template <typename Item>
void ModuleQueues<Item>::add(Module module, Item item, qint64 order, Priority priority)
{
    const quint64 key = keyOf(module);
    Queue &queue = m_queues[key];
    queue.module = module;
    const Rank rank{priority, order};
    // From the end: an item that ranks after all the others (the usual one) costs nothing more.
    auto at = queue.items.end();
    while (at != queue.items.begin() && rank < std::prev(at)->rank)
        --at;
    queue.items.insert(at, Entry{rank, std::move(item)});
    ++m_size;
    ++m_atAddress[module.address];
    offer(key, queue);
}

template <typename Item>
bool ModuleQueues<Item>::hasReady(qint64 nowNs)
{
    endGaps(nowNs);
    while (!m_turns.empty() && !current(m_turns.top()))
        m_turns.pop();  // started already, or another item is its first now
    return !m_turns.empty();
}

template <typename Item>
typename ModuleQueues<Item>::Taken ModuleQueues<Item>::takeReady(qint64 nowNs)
{
    const bool ready = hasReady(nowNs);
    Q_ASSERT(ready);
    Q_UNUSED(ready);
    Queue &queue = m_queues.find(m_turns.top().key)->second;
    m_turns.pop();
    queue.busy = true;
    Taken taken{queue.module, std::move(queue.items.front().item)};
    queue.items.pop_front();
    --m_size;
    forget(queue.module.address);
    return taken;
}

template <typename Item>
void ModuleQueues<Item>::finished(Module module, bool sent, qint64 nowNs)
{
    const auto it = m_queues.find(keyOf(module));
    if (it == m_queues.end())
        return;
    Queue &queue = it->second;
    queue.busy = false;
    if (sent && m_gapNs > 0)
        queue.freeAt = nowNs + m_gapNs;
    if (queue.items.empty() && queue.freeAt <= nowNs)
        m_queues.erase(it);  // nothing waits, no gap to remember
    else
        offer(it->first, queue);
}

template <typename Item>
std::optional<qint64> ModuleQueues<Item>::nextReadyAt() const
{
    if (m_gaps.empty())
        return std::nullopt;
    return m_gaps.top().at;
}

template <typename Item>
std::vector<Item> ModuleQueues<Item>::takeAll()
{
    std::vector<Item> items;
    items.reserve(std::size_t(m_size));
    for (auto it = m_queues.begin(); it != m_queues.end();) {
        Queue &queue = it->second;
        for (Entry &entry : queue.items)
            items.push_back(std::move(entry.item));
        queue.items.clear();
        queue.gapListed = false;
        if (!queue.busy && queue.freeAt == 0)
            it = m_queues.erase(it);
        else
            ++it;
    }
    m_turns = {};
    m_gaps = {};
    m_atAddress.clear();
    m_size = 0;
    return items;
}

template <typename Item>
void ModuleQueues<Item>::offer(quint64 key, Queue &queue)
{
    if (queue.busy || queue.items.empty())
        return;
    if (queue.freeAt != 0) {
        // Its turn comes when the gap is over (endGaps()).
        if (!queue.gapListed)
            m_gaps.push({queue.freeAt, key});
        queue.gapListed = true;
        return;
    }
    m_turns.push({queue.items.front().rank, key});
}

template <typename Item>
bool ModuleQueues<Item>::current(const Turn &turn) const
{
    const auto it = m_queues.find(turn.key);
    if (it == m_queues.end())
        return false;
    const Queue &queue = it->second;
    return !queue.busy && queue.freeAt == 0 && !queue.items.empty()
        && queue.items.front().rank == turn.rank;
}

template <typename Item>
void ModuleQueues<Item>::endGaps(qint64 nowNs)
{
    while (!m_gaps.empty() && m_gaps.top().at <= nowNs) {
        Queue &queue = m_queues.find(m_gaps.top().key)->second;
        m_gaps.pop();
        queue.freeAt = 0;
        queue.gapListed = false;
        offer(keyOf(queue.module), queue);
    }
}

template <typename Item>
void ModuleQueues<Item>::forget(quint32 address)
{
    const auto it = m_atAddress.find(address);
    if (--it->second == 0)
        m_atAddress.erase(it);
}

} // namespace runtime
