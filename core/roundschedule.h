#pragma once

// A fixed schedule of rounds: round k starts at first + k * interval, whatever the rounds before
// took, so the schedule does not drift. A round that ends after the next point makes the next
// round start at once; the points it missed are not made up for (no burst of rounds), and the
// rounds after keep to the schedule. Times are on the monotonic clock, in ns.

#include <QtGlobal>

namespace core {

// "Wiederholt senden": the fields' exchange every intervalNs, count times (0: until stopped).
struct RepeatSettings
{
    qint64 intervalNs = 1000000000;
    qint64 count = 0;
};
constexpr qint64 kRepeatIntervalMinNs = 100000000;          // 0.1 s
constexpr qint64 kRepeatIntervalMaxNs = 86400000000000LL;   // a day
constexpr qint64 kRepeatCountMax = 1000000000;

class RoundSchedule
{
public:
    RoundSchedule(qint64 firstStartNs, qint64 intervalNs)
        : m_first(firstStartNs), m_interval(qMax<qint64>(1, intervalNs))
    {
    }

    // The start of the next round, asked when the round before has ended at nowNs.
    qint64 next(qint64 nowNs)
    {
        const qint64 point = m_first + (m_slot + 1) * m_interval;
        if (point >= nowNs) {
            ++m_slot;
            return point;
        }
        m_slot = (nowNs - m_first) / m_interval;
        return nowNs;
    }

private:
    qint64 m_first;
    qint64 m_interval;
    qint64 m_slot = 0;  // the point of the round that ran last
};

} // namespace core
