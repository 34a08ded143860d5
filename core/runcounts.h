#pragma once

// The bookkeeping of the window's runs and repeats, as texts: what the operator is asked before
// a run, what the progress dialog says, the line that tells of a stop.

#include "core/runexchange.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace core {

struct RunCounts
{
    qint64 exchanges = 0;
    qint64 modules = 0;      // distinct targets: host text (in any case) and port
    qint64 setCommands = 0;  // exchanges whose command field is "2" (Set)
};

class RunCounter
{
public:
    // A request whose port text is no port counts under that text.
    void add(const ExchangeRequest &request);
    const RunCounts &counts() const { return m_counts; }

private:
    RunCounts m_counts;
    QSet<QString> m_modules;
};

// The question before a run of the file `fileName`.
QString runQuestion(const QString &fileName, const RunCounts &counts);

// "N von M" of the progress dialog; total 0: a repeat until stopped, "N von unbegrenzt".
QString progressLabel(qint64 done, qint64 total);

// The log's line after "Stopp": how many of the run's exchanges were never sent.
QString runStoppedLine(qint64 notRun, qint64 total);
// The same for a repeat: rounds of count not sent; count 0 (until stopped): rounds sent.
QString repeatStoppedLine(qint64 roundsSent, qint64 count);

// The plain message for a batch file with faults ("FILE:LINE: what", one a line): the faults,
// at most `shown` of them and then how many more there are (a box taller than the screen could
// not be closed), and that nothing was sent.
constexpr int kRunFaultsShown = 40;
QString runFaultsText(const QStringList &faults, int shown = kRunFaultsShown);

// The question when the window is closed during a run.
QString closeDuringRunQuestion(qint64 done, qint64 total);

// The log's line for an exchange of a run or a repeat that failed, where "Send Message" shows
// the error box: the box's text on one line.
QString failureLine(const Failure &failure);

} // namespace core
