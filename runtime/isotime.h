#pragma once

// The time of a JSON line: ISO 8601 in UTC with milliseconds, "2026-12-25T04:11:28.123Z", the
// same from every program whatever the machine's time zone.

#include <QByteArray>

namespace runtime {

// realNs: nanoseconds of the real-time clock (core::realtimeNs(), or a datagram's stamp).
QByteArray isoTimeUtc(qint64 realNs);

} // namespace runtime
