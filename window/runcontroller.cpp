#include "window/runcontroller.h"

#include "core/runcounts.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

#include <climits>
#include <utility>

RunController::RunController(QWidget *window, Hooks hooks, net::HostLookup lookup)
    : QObject(window), m_window(window), m_hooks(std::move(hooks)), m_lookup(std::move(lookup))
{
    qRegisterMetaType<QList<net::RunResult>>();
    m_thread.setObjectName(QStringLiteral("Ablauf"));
    m_thread.start();  // waits in its event loop until a run comes
    m_roundTimer.setSingleShot(true);
    m_roundTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_roundTimer, &QTimer::timeout, this, &RunController::nextRound);
    // A label set anew is measured and laid out: at every exchange that costs a run more than
    // its exchanges.
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &RunController::updateProgress);
}

RunController::~RunController()
{
    if (m_run) {
        // Deleted on its own thread (its sockets and notifiers belong there), before it ends.
        net::ExchangeRun *run = std::exchange(m_run, nullptr);
        QMetaObject::invokeMethod(run, [run] { delete run; }, Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
    delete m_progress;
}

QProgressDialog *RunController::progress() const
{
    return m_progress;
}

void RunController::begin(qint64 total)
{
    m_total = total;
    m_done = 0;
    m_stopping = false;
    m_run = new net::ExchangeRun(net::ExchangeRun::Settings{}, m_lookup);
    m_run->moveToThread(&m_thread);
    connect(m_run, &net::ExchangeRun::finished, this, &RunController::finished,
            Qt::QueuedConnection);
    connect(m_run, &net::ExchangeRun::idleAgain, this, &RunController::idle,
            Qt::QueuedConnection);
}

void RunController::startRun(qint64 count, net::ExchangeRun::Items items)
{
    if (running())
        return;
    m_repeat = false;
    begin(count);
    net::ExchangeRun *run = m_run;
    QMetaObject::invokeMethod(run, [run, count, items = std::move(items)] { run->add(count, items); });
    showProgress();  // while the first exchanges go out
}

void RunController::startRepeat(const net::RunItem &item, const core::RepeatSettings &settings)
{
    if (running())
        return;
    m_repeat = true;
    m_item = item;
    m_repeatSettings = settings;
    m_rounds = 0;
    begin(settings.count);
    net::ExchangeRun *run = m_run;
    QMetaObject::invokeMethod(run, [run] { run->setMoreToCome(true); });
    m_schedule = core::RoundSchedule(core::now().monoNs, settings.intervalNs);
    nextRound();
    showProgress();
}

void RunController::nextRound()
{
    if (!m_run || m_stopping)
        return;
    net::RunItem item = m_item;
    item.round = ++m_rounds;
    const bool last = m_repeatSettings.count > 0 && m_rounds >= m_repeatSettings.count;
    net::ExchangeRun *run = m_run;
    QMetaObject::invokeMethod(run, [run, item, last] {
        if (last)
            run->setMoreToCome(false);
        run->add(1, [item](qint64) { return item; });
    });
}

void RunController::finished(const QList<net::RunResult> &results)
{
    if (!m_run)
        return;  // ended meanwhile
    for (const net::RunResult &result : results) {
        ++m_done;
        if (m_hooks.exchangeLines)
            m_hooks.exchangeLines(result.lines);
        if (m_hooks.record)
            m_hooks.record(result.record);
    }
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void RunController::updateProgress()
{
    if (!m_progress || !m_run)
        return;
    m_progress->setValue(int(qMin<qint64>(done(), INT_MAX)));
    m_progress->setLabelText(core::progressLabel(done(), m_total)
                             + (m_stopping ? QStringLiteral(" \u2013 wird gestoppt") : QString()));
}

void RunController::idle()
{
    if (!m_run)
        return;
    if (m_repeat && !m_stopping
        && (m_repeatSettings.count == 0 || m_rounds < m_repeatSettings.count)) {
        // The next point of the schedule, at once when this round took longer.
        const qint64 now = core::now().monoNs;
        const qint64 at = m_schedule.next(now);
        const qint64 ms = (at - now + 999999) / 1000000;  // a timer never fires early
        m_roundTimer.start(int(qBound<qint64>(0, ms, qint64(INT_MAX))));
        return;
    }
    end();
}

void RunController::stop()
{
    if (!m_run || m_stopping)
        return;
    m_stopping = true;
    m_roundTimer.stop();
    updateProgress();
    if (m_progress) {
        if (QPushButton *button = m_progress->findChild<QPushButton *>())
            button->setEnabled(false);
    }
    net::ExchangeRun *run = m_run;
    QMetaObject::invokeMethod(run, [run] {
        run->setMoreToCome(false);
        run->stop();  // idleAgain() comes when those in flight have ended
    });
}

void RunController::end()
{
    const bool stopped = m_stopping;
    const qint64 done = m_done;
    std::exchange(m_run, nullptr)->deleteLater();  // on its thread
    if (stopped && m_hooks.line) {
        // A round is one exchange: those done are the rounds sent.
        m_hooks.line(m_repeat ? core::repeatStoppedLine(done, m_repeatSettings.count)
                              : core::runStoppedLine(m_total - done, m_total));
    }
    m_progressTimer.stop();
    if (m_progress) {
        m_progress->hide();
        m_progress->deleteLater();
    }
    m_stopping = false;
    if (m_hooks.ended)
        m_hooks.ended();
}

void RunController::showProgress()
{
    auto *progress = new QProgressDialog(m_window);
    progress->setObjectName(QStringLiteral("RunProgress"));
    progress->setWindowTitle(m_window->windowTitle());
    // Not modal: the window stays usable while it runs.
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setCancelButtonText(QStringLiteral("Stopp"));
    // A repeat until stopped has no end: the bar then only shows that it runs.
    progress->setRange(0, int(qMin<qint64>(m_total, INT_MAX)));
    progress->setValue(0);
    progress->setLabelText(core::progressLabel(0, m_total));
    connect(progress, &QProgressDialog::canceled, this, &RunController::stop);
    m_progress = progress;
    progress->show();
}
