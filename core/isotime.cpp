#include "core/isotime.h"

#include <ctime>

namespace core {

QByteArray isoTimeUtc(qint64 realNs)
{
    // The date and time of day are made once a second (a flood of lines must not pay for
    // gmtime_r() and strftime() on each), on each thread for itself.
    thread_local time_t cachedSecond = -1;
    thread_local char prefix[32] = {};
    const time_t second = time_t(realNs / 1000000000);
    if (second != cachedSecond) {
        tm utc{};
        gmtime_r(&second, &utc);
        std::strftime(prefix, sizeof prefix, "%Y-%m-%dT%H:%M:%S", &utc);
        cachedSecond = second;
    }
    const int ms = int(realNs / 1000000 % 1000);
    QByteArray text(prefix);
    const char rest[5] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), 'Z'};
    return text.append(rest, 5);
}

} // namespace core
