// The log on its own: what an appended line repaints. (How appending, undo and the operator's
// typing meet is tested in the window, tst_mainwindow and tst_windowkeys.)

#include "window/controls/logview.h"

#include <QFont>
#include <QRegion>
#include <QTest>

namespace {

// The area of the viewport repainted since the last take().
class PaintRecorder : public QObject
{
public:
    QRegion take()
    {
        const QRegion painted = m_painted;
        m_painted = QRegion();
        return painted;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent *>(event)->region();
        return QObject::eventFilter(watched, event);
    }

private:
    QRegion m_painted;
};

int area(const QRegion &region)
{
    int pixels = 0;
    for (const QRect &rect : region)
        pixels += rect.width() * rect.height();
    return pixels;
}

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void appendRepaintsOnlyWhatChanged_data();
    void appendRepaintsOnlyWhatChanged();

private:
    LogView *m_log = nullptr;
};

void TestLogView::init()
{
    m_log = new LogView;
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(16);
    m_log->setFont(font);
    m_log->resize(685, 193);
    m_log->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_log));
}

void TestLogView::cleanup()
{
    delete m_log;
    m_log = nullptr;
}

void TestLogView::appendRepaintsOnlyWhatChanged_data()
{
    QTest::addColumn<int>("before");  // lines in the log before the measured one
    QTest::newRow("the log's third line") << 2;
    QTest::newRow("a line that scrolls the log") << 40;
}

// The log's layout repaints from the first changed line to the end of the change; a change that
// stopped short of the empty line behind the last line break would repaint the whole view.
void TestLogView::appendRepaintsOnlyWhatChanged()
{
    QFETCH(int, before);
    for (int i = 0; i < before; ++i)
        m_log->appendLine(QStringLiteral("Antwort : 332900090 %1").arg(i));
    PaintRecorder recorder;
    m_log->viewport()->installEventFilter(&recorder);
    QTest::qWait(50);  // what the fill left to paint
    recorder.take();

    m_log->appendLine(QStringLiteral("Sende   : \"332900090\" zu 127.0.0.1 :: 8090"));
    QTest::qWait(50);
    const QRegion painted = recorder.take();
    const int view = m_log->viewport()->width() * m_log->viewport()->height();
    QVERIFY2(!painted.isEmpty(), "the new line was not painted");
    QVERIFY2(area(painted) < view / 2,
             qPrintable(QStringLiteral("%1 of %2 pixels repainted").arg(area(painted)).arg(view)));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
