#pragma once

// Runs exchanges, one or a whole batch, on one thread. Every exchange is a small state: its own
// fresh client (endpoint, sender check and kernel filter), its datagram and its deadline. Up to
// `parallel` of them are open at once; the driver waits in one poll() over all their endpoints
// for whichever is ready or due first, and starts the next one as soon as one is over. The
// results are printed in the order of the jobs (OrderedPrinter), each with the lines and texts
// of a single run.

#include "app/udpcmd/options.h"
#include "app/udpcmd/output.h"

#include <QList>

namespace udpcmd {

struct Job
{
    int line = 0;  // the batch file's line number; 0 for the command line's one exchange
    ExchangeSettings settings;
};

enum class Format { Lines, Raw, Json };

struct RunSettings
{
    Format format = Format::Lines;
    int parallel = 1;
    bool batch = false;  // failures and JSON objects carry the line number
};

// The exit status the outcomes give: 0 every exchange had an answer, 1 any failed, else 2 any
// had none.
int runJobs(const QList<Job> &jobs, const RunSettings &settings, Output &output);

} // namespace udpcmd
