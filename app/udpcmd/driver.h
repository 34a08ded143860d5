#pragma once

// Runs exchanges, one or a whole batch. Every exchange is a console::Exchange on a fresh socket
// of its own; up to `parallel` of them are in flight at once. One thread drives them all: it
// waits in epoll for whatever is ready (a socket, a name lookup's answer, room in the output,
// a signal) or due (the earliest deadline, from a heap of timers), and each wake-up touches only
// that, however many exchanges are in flight. The rules of an exchange (which datagram is the
// answer, when it came, what counts as a failure) are the engine's, judged by the arrival time
// the system stamped: a driver that looks late cannot change an outcome.
//
// Around it:
// - Lines are read in the order of the jobs into a queue of lines ready to start; a line whose
//   host is a name waits for its lookup (lookups.h) beside the driver, and the lines after it go
//   on meanwhile.
// - Results are printed in the order of the jobs (OrderedPrinter), each with the lines and texts
//   of a single run. With a writer thread (writer.h) no write ever holds the driver.
// - When descriptors or local ports run out, the next line first closes the oldest used socket
//   that is still kept, then waits for an exchange in flight to end; it fails only when none is
//   in flight.
// - With StopSignals, SIGINT, SIGTERM or SIGHUP stop the run: nothing new is sent, the exchanges
//   in flight are given up, every result there is is written, and runJobs() says by which signal.

#include "app/udpcmd/batch.h"
#include "app/udpcmd/exitcodes.h"
#include "app/udpcmd/output.h"
#include "app/udpcmd/stopsignals.h"

#include "console/datagram.h"
#include "net/resolve.h"

namespace udpcmd {

enum class Format { Lines, Raw, Json };

struct RunSettings
{
    Format format = Format::Lines;
    int parallel = 1;
    bool batch = false;  // failures and JSON objects carry the line number
};

// What the driver works with, as parameters, so that a test can hold a lookup back, give
// sockets of its own or block the writer.
struct Seams
{
    Sink *sink = nullptr;               // where the results go
    bool writerThread = false;          // sink is written from a thread of its own
    net::HostLookup lookup = net::systemLookup;
    console::SocketFactory *sockets = nullptr;  // nullptr: the system's (net::PosixSockets)
    StopSignals *stopSignals = nullptr;  // nullptr: signals do what they always do
};

struct RunResult
{
    int exitCode = exitcode::kAnswer;  // 0 every exchange had an answer, 1 any failed, else 2
    int stoppedBy = 0;                 // the signal that stopped the run; 0 when it ran to its end
    qint64 lines = 0;                  // exchanges asked for
    qint64 notRun = 0;                 // of them never sent
    qint64 sentWithoutResult = 0;      // sent, then given up when the run was stopped
};

RunResult runJobs(const JobSource &jobs, const RunSettings &settings, const Seams &seams);

// How many exchanges may be in flight at once, at most wanted: each needs its socket and keeps
// one used socket open. Counts the descriptors in use (inherited ones too) and raises the soft
// limit towards the hard one first.
int exchangesAtOnce(int wanted);

} // namespace udpcmd
