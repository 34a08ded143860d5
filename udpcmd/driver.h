#pragma once

// Runs exchanges, one or a whole batch. Every exchange is a core::Exchange on a fresh socket
// of its own; up to `parallel` of them are in flight at once. One thread drives them all in a
// loop (eventloop.h): it waits in epoll for whatever is ready (a socket, a name lookup's answer,
// room in the output, a signal) or due (the earliest deadline, from a heap of timers), and each
// wake-up touches only that, however many exchanges are in flight. The rules of an exchange
// (which datagram is the answer, when it came, what counts as a failure) are the engine's,
// judged by the arrival time the system stamped: a driver that looks late cannot change an
// outcome.
//
// Around it:
// - Lines are read in the order of the jobs, up to kReadAhead beyond those in flight, into the
//   queue of their module, the address and port (runtime/modulequeues.h): a module has at most
//   one exchange in flight, its lines run in the order of the jobs, and with a gap the next
//   datagram to it waits that long after the end of its last exchange. Of the modules whose
//   next line may start, the one whose line comes first in the jobs starts first, up to
//   `parallel` at once.
// - A line whose host is a name waits for its lookup (namelookups.h) beside the driver, and the
//   lines after it go on meanwhile; lines with the same name share a lookup that is still
//   running. Once it is answered, the line takes its place in its module's queue by its order
//   in the jobs, behind whatever has started there already: a line that gives the same address
//   as a number may so run before it, lines with the same name never do.
// - A used socket is kept open, unread, while a later line may go to its address
//   (core/usedsockets.h), so that no later exchange gets its local port while a late answer to
//   it may come; an answer counts only from the module's address, so a socket whose address has
//   no line left is closed at once (when the jobs are read to their end, that is known exactly).
//   At most `parallel` are kept, the oldest closed first.
// - Results are written in the order of the jobs (results.h), each with the lines and texts
//   of a single run; with further tries a send line each. With a writer thread
//   (runtime/writer.h) no write ever holds the driver.
// - With an interval the jobs run again and again, round after round, on a fixed schedule from
//   the first round's start: a round starts at the next point of it, at once when the round
//   before took longer (the points it missed are not made up for). After each round the
//   metrics file, if any, is replaced whole (metrics.h).
// - When descriptors or local ports run out, the next line first closes the oldest used socket
//   that is still kept, then waits for an exchange in flight to end; it fails only when none is
//   in flight.
// - With StopSignals, SIGINT, SIGTERM or SIGHUP stop the run: nothing new is sent, the exchanges
//   in flight are given up, every result there is is written, and runJobs() says by which signal.
//   So does output that the writer thread can no longer write (a reader gone, EPIPE): nothing
//   more could be shown.

#include "udpcmd/batch.h"
#include "udpcmd/exitcodes.h"
#include "udpcmd/output.h"

#include "core/datagram.h"
#include "net/resolve.h"
#include "runtime/stopsignals.h"

namespace udpcmd {

enum class Format { Lines, Raw, Json };

struct RunSettings
{
    Format format = Format::Lines;
    int parallel = 1;
    bool batch = false;  // failures and JSON objects carry the line number
    // The pace of a target, the rounds, the metrics (options.h, Polling).
    qint32 gapMs = 0;
    qint64 intervalNs = 0;  // 0: one round
    qint64 rounds = 0;      // with an interval: at most this many; 0: until a signal
    QString prom;           // the metrics file; empty: none
    QString promBatch;      // the batch label of its series
};

// What the driver works with, as parameters, so that a test can hold a lookup back, give
// sockets of its own or block the writer.
struct Seams
{
    Sink *sink = nullptr;               // where the results go
    bool writerThread = false;          // sink is written from a thread of its own
    net::HostLookup lookup = net::systemLookup;
    core::SocketFactory *sockets = nullptr;  // nullptr: the system's (net::PosixSockets)
    runtime::StopSignals *stopSignals = nullptr;  // nullptr: signals do what they always do
    // Where sink writes the results (standard output), when it is a pipe or a socket: the run
    // stops once its reader has gone, before a write tells it. -1: not watched.
    int outputDescriptor = -1;
};

struct RunResult
{
    // Of the last whole round: 0 every exchange had an answer, 1 any failed (or the metrics file
    // could not be written), else 3 any answer was not the expected one, else 2.
    int exitCode = exitcode::kAnswer;
    int stoppedBy = 0;                 // the signal that stopped the run; 0 when it ran to its end
    bool outputLost = false;           // stopped because the output could not be written
    int outputErrno = 0;               // why, when no write has said it (the reader had gone)
    qint64 round = 0;                  // the last round begun
    bool betweenRounds = false;        // stopped while it waited for the next round
    qint64 lines = 0;                  // exchanges asked for, a round
    qint64 notRun = 0;                 // of them never sent, in the round that was stopped
    qint64 sentWithoutResult = 0;      // sent, then given up when the run was stopped
};

RunResult runJobs(const JobSource &jobs, const RunSettings &settings, const Seams &seams);

// How many exchanges may be in flight at once, at most wanted: each needs its socket and keeps
// one used socket open. Counts the descriptors in use (inherited ones too) and raises the soft
// limit towards the hard one first.
int exchangesAtOnce(int wanted);

} // namespace udpcmd
