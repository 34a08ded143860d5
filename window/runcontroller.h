#pragma once

// The window's runs of a batch file and its repeats of "Send Message", from the start to the
// last line: the exchanges go through a net::ExchangeRun (the queues and the engine udpcmd
// has), a progress dialog shows "N von M" with "Stopp" while they run, and each finished
// exchange goes to the window whole (its lines together, its record). A repeat adds one exchange
// a round on a core::RoundSchedule; rounds never overlap.
//
// The ExchangeRun lives on a thread of its own with its own event loop, as udpcmd writes its
// output on a thread of its own: the window lays out and paints the lines while the next
// exchanges go out, and no box of the window, nor its painting, ever holds an exchange up.
// Results come back to the window's thread in their order. "Stopp" (or stop()) sends nothing new,
// lets the exchanges in flight end and then has the window log one line saying how many were
// not sent.

#include "core/exchangerecord.h"
#include "core/logline.h"
#include "core/roundschedule.h"
#include "net/resolve.h"
#include "net/exchangerun.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

class RunController : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<void(const QList<core::LogLine> &lines)> exchangeLines;  // one exchange's
        std::function<void(const core::ExchangeRecord &record)> record;
        std::function<void(const QString &line)> line;  // the line after a stop
        std::function<void()> ended;  // the run or repeat is over; running() is false again
    };

    RunController(QWidget *window, Hooks hooks, net::HostLookup lookup = net::systemLookup);
    ~RunController() override;

    // A run of `count` exchanges, item(i) made when its turn comes.
    void startRun(qint64 count, net::ExchangeRun::Items items);
    // A repeat of item on the schedule of settings.
    void startRepeat(const net::RunItem &item, const core::RepeatSettings &settings);
    // As "Stopp".
    void stop();

    bool running() const { return m_run != nullptr; }
    qint64 done() const { return m_done; }  // exchanges finished
    qint64 total() const { return m_total; }  // 0: a repeat until stopped
    // The progress dialog while a run or repeat goes on.
    QProgressDialog *progress() const;

private:
    void begin(qint64 total);
    void finished(const QList<net::RunResult> &results);
    void idle();
    void nextRound();
    void showProgress();
    void updateProgress();
    void end();

    QWidget *m_window;
    Hooks m_hooks;
    net::HostLookup m_lookup;
    QThread m_thread;                         // where the exchanges run
    net::ExchangeRun *m_run = nullptr;    // lives on m_thread
    qint64 m_done = 0;
    QPointer<QProgressDialog> m_progress;
    QTimer m_progressTimer;  // the dialog follows a few times a second, not every exchange
    qint64 m_total = 0;
    bool m_stopping = false;
    // A repeat:
    bool m_repeat = false;
    net::RunItem m_item;
    core::RepeatSettings m_repeatSettings;
    core::RoundSchedule m_schedule{0, 1};
    qint64 m_rounds = 0;  // begun
    QTimer m_roundTimer;
};
