#pragma once

// Where the driver's one thread waits: in epoll for what is ready (an exchange's socket, the
// name lookups' answers, room in the output, a stop signal), at most until the earliest deadline
// of a heap of timers. Each descriptor is watched under a tag the driver chooses; an exchange's
// socket and its deadlines carry the same tag (its slot and the slot's generation), so that a
// wake-up touches only what it names, however many exchanges are in flight.
//
// Deadlines are not taken out when their exchange ends or moves its deadline: the heap drops
// them as they come up, asking the driver whether each is still current.

#include <QtGlobal>

#include <sys/epoll.h>

#include <functional>
#include <optional>
#include <queue>
#include <vector>

namespace udpcmd {

class EventLoop
{
public:
    // The tags of the descriptors that are not an exchange's.
    static constexpr quint64 kSignalTag = ~quint64(0);
    static constexpr quint64 kLookupTag = ~quint64(1);
    static constexpr quint64 kWriterTag = ~quint64(2);
    static constexpr quint64 kOutputTag = ~quint64(3);

    EventLoop();  // throws std::runtime_error without epoll
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    // Reports fd whenever it is readable. Throws std::runtime_error.
    void watch(int fd, quint64 tag);
    // Reports fd once; rearm() for the next report. An exchange answered at once so costs this
    // one call, and a used socket kept for its port reports once at most. False (errno set)
    // when epoll refuses it.
    bool watchOnce(int fd, quint64 tag);
    void rearm(int fd, quint64 tag);
    // Reports fd once when it fails or hangs up (the reader of a pipe or socket has gone), and
    // never for data. False when epoll cannot watch it (a regular file).
    bool watchForGone(int fd, quint64 tag);

    // Waits until something is ready or wakeAtNs (monotonic; -1: no limit) has come, never
    // waking before it; nowNs is the time the wait is counted from. Returns how many are ready
    // (0 at the time, or after a signal interrupted the wait); tag(i) names them.
    int wait(qint64 wakeAtNs, qint64 nowNs);
    quint64 tag(int i) const { return m_events[std::size_t(i)].data.u64; }

    using Current = std::function<bool(quint64 tag, qint64 atNs)>;
    void addDeadline(qint64 atNs, quint64 tag);
    // The earliest deadline that is still current.
    std::optional<qint64> nextDeadline(const Current &current);
    // The earliest current deadline due by nowNs, taken out of the heap; std::nullopt when none.
    std::optional<quint64> takeDue(qint64 nowNs, const Current &current);

private:
    struct Deadline
    {
        qint64 atNs;
        quint64 tag;
        auto operator<=>(const Deadline &) const = default;
    };

    int m_epoll = -1;
    std::vector<epoll_event> m_events;
    bool m_haveWait2 = true;  // epoll_pwait2(), which waits to the nanosecond
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> m_deadlines;
};

} // namespace udpcmd
