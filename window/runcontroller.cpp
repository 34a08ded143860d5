#include "window/runcontroller.h"

#include "core/runcounts.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

#include <climits>

RunController::RunController(QWidget *window, Hooks hooks, net::HostLookup lookup)
    : QObject(window), m_window(window), m_hooks(std::move(hooks)), m_lookup(std::move(lookup))
{
    m_roundTimer.setSingleShot(true);
    m_roundTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_roundTimer, &QTimer::timeout, this, &RunController::nextRound);
}

RunController::~RunController()
{
    delete m_progress;
}

QProgressDialog *RunController::progress() const
{
    return m_progress;
}

qint64 RunController::done() const
{
    return m_run ? m_run->done() : 0;
}

void RunController::begin(qint64 total)
{
    m_total = total;
    m_stopping = false;
    m_run = std::make_unique<runtime::ExchangeRun>(runtime::ExchangeRun::Settings{}, m_lookup);
    connect(m_run.get(), &runtime::ExchangeRun::finished, this, &RunController::finished);
    connect(m_run.get(), &runtime::ExchangeRun::idleAgain, this, &RunController::idle);
    showProgress();
}

void RunController::startRun(qint64 count, runtime::ExchangeRun::Items items)
{
    if (running())
        return;
    m_repeat = false;
    begin(count);
    m_run->add(count, std::move(items));
}

void RunController::startRepeat(const runtime::RunItem &item, const core::RepeatSettings &settings)
{
    if (running())
        return;
    m_repeat = true;
    m_item = item;
    m_repeatSettings = settings;
    m_rounds = 0;
    begin(settings.count);
    m_run->setMoreToCome(true);
    m_schedule = core::RoundSchedule(core::now().monoNs, settings.intervalNs);
    nextRound();
}

void RunController::nextRound()
{
    if (!m_run || m_stopping)
        return;
    runtime::RunItem item = m_item;
    item.round = ++m_rounds;
    const bool last = m_repeatSettings.count > 0 && m_rounds >= m_repeatSettings.count;
    if (last)
        m_run->setMoreToCome(false);
    m_run->add(1, [item](qint64) { return item; });
}

void RunController::finished(const runtime::RunResult &result)
{
    if (m_hooks.exchangeLines)
        m_hooks.exchangeLines(result.lines);
    if (m_hooks.record)
        m_hooks.record(result.record);
    if (m_progress)
        m_progress->setValue(int(qMin<qint64>(done(), INT_MAX)));
    if (m_progress)
        m_progress->setLabelText(core::progressLabel(done(), m_total));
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
    if (m_progress) {
        m_progress->setLabelText(core::progressLabel(done(), m_total)
                                 + QStringLiteral(" \u2013 wird gestoppt"));
        if (QPushButton *button = m_progress->findChild<QPushButton *>())
            button->setEnabled(false);
    }
    m_run->setMoreToCome(false);
    m_run->stop();  // idleAgain() comes when those in flight have ended
}

void RunController::end()
{
    const bool stopped = m_stopping;
    const qint64 done = m_run->done();
    m_run.release()->deleteLater();  // its signal is still being delivered
    if (stopped && m_hooks.line) {
        // A round is one exchange: those done are the rounds sent.
        m_hooks.line(m_repeat ? core::repeatStoppedLine(done, m_repeatSettings.count)
                              : core::runStoppedLine(m_total - done, m_total));
    }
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
