/*
 * Reads the POSIX clocks as single nanosecond counts.
 */
#include "core/clock.h"

#include <ctime>

namespace core {

namespace {

qint64 clockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    // Widened before multiplying, so a 32-bit time_t cannot overflow here.
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

qint64 monotonicNs() { return clockNs(CLOCK_MONOTONIC); }

qint64 realtimeNs() { return clockNs(CLOCK_REALTIME); }

Instant now() { return {realtimeNs(), monotonicNs()}; }

} // namespace core
