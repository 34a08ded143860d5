#pragma once

// The clocks every part reads, one place for both: the system stamps a datagram's arrival with
// the real-time clock, and the drivers time their waits with the monotonic one, which no clock
// setting moves. Nanoseconds.

#include <QtGlobal>

namespace core {

qint64 monotonicNs();
qint64 realtimeNs();

// A moment on both clocks.
struct Instant
{
    qint64 realNs = 0;
    qint64 monoNs = 0;
};
Instant now();

} // namespace core
