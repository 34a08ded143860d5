#pragma once

// The time of a JSON line: ISO 8601 in UTC with milliseconds, "2026-12-25T04:11:28.123Z", the
// same from every program whatever the machine's time zone. Beside the clocks (clock.h) in core,
// so that the exchange's record (exchangerecord.h) writes it for udpcmd and the window alike.

#include <QByteArray>

namespace core {

// realNs: nanoseconds of the real-time clock (core::realtimeNs(), or a datagram's stamp).
QByteArray isoTimeUtc(qint64 realNs);

} // namespace core
