#pragma once

// A line of the jobs on its way through the driver: read, then in its module's queue (or
// waiting for its host name's lookup first), then its exchange, then its result. With rounds
// every round reads the jobs again into new lines.

#include "udpcmd/batch.h"

#include "runtime/modulequeues.h"

#include <QByteArray>

namespace udpcmd {

struct Line
{
    qint64 index = 0;     // for the printer: counts on from round to round
    qint64 jobIndex = 0;  // in the jobs
    Job job;
    bool haveJob = false;
    quint16 port = 0;
    QByteArray datagram;
    bool built = false;   // the datagram: once the port and the fields have been read
    quint32 address = 0;  // once resolved
    qint64 departureNs = 0;  // of the first try; 0 while none went out
    int attempts = 0;

    runtime::Module module() const { return {address, port}; }
};

} // namespace udpcmd
