// The log on its own: what an appended line repaints, and its bound. (How appending, undo and
// the operator's typing meet is tested in the window, tst_mainwindow and tst_windowkeys.)

#include "window/controls/logview.h"
#include "core/logbound.h"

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
    void boundDropsOldestWithOneNotice();
    void boundCountsAnewAfterClear();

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

namespace {

QStringList fileLines(const LogView &log)
{
    QStringList lines = QString::fromUtf8(log.fileText()).split(u'\n');
    lines.removeLast();  // behind the last LF
    return lines;
}

} // namespace

// At the limit the oldest lines go, a block at a time, below one first line that counts them
// all; the newest line is always the last, the count of lines never above the limit, and the
// saved text says the same.
void TestLogView::boundDropsOldestWithOneNotice()
{
    m_log->setLineLimit(10, 3);
    for (int i = 1; i <= 10; ++i)
        m_log->appendLine(QStringLiteral("Zeile %1").arg(i));
    QCOMPARE(fileLines(*m_log).size(), 10);
    QCOMPARE(m_log->droppedLines(), 0);

    m_log->appendLine(QStringLiteral("Zeile 11"));
    QStringList lines = fileLines(*m_log);
    // 4 dropped: with the notice and the new line, 3 lines are free
    QCOMPARE(lines, (QStringList{core::droppedLinesNotice(4, 10), "Zeile 5", "Zeile 6", "Zeile 7",
                                 "Zeile 8", "Zeile 9", "Zeile 10", "Zeile 11"}));
    for (int i = 12; i <= 30; ++i) {
        m_log->appendLine(QStringLiteral("Zeile %1").arg(i));
        lines = fileLines(*m_log);
        QVERIFY2(lines.size() <= 10, qPrintable(QString::number(lines.size())));
        QCOMPARE(lines.constLast(), QStringLiteral("Zeile %1").arg(i));
        QCOMPARE(lines.first(), core::droppedLinesNotice(m_log->droppedLines(), 10));
        QCOMPARE(lines.at(1), QStringLiteral("Zeile %1").arg(m_log->droppedLines() + 1));
    }
    QCOMPARE(m_log->droppedLines() + lines.size() - 1, 30);  // every line kept or counted
    QCOMPARE(m_log->toPlainText().count(QStringLiteral("entfernt")), 1);

    // Several at once, as a run appends them: the same bound, the same order.
    m_log->appendLines({"Zeile 31", "Zeile 32", "Zeile 33", "Zeile 34", "Zeile 35", "Zeile 36"});
    lines = fileLines(*m_log);
    QVERIFY2(lines.size() <= 10, qPrintable(lines.join(u'|')));
    QCOMPARE(lines.mid(lines.size() - 6),
             (QStringList{"Zeile 31", "Zeile 32", "Zeile 33", "Zeile 34", "Zeile 35", "Zeile 36"}));
    QCOMPARE(lines.first(), core::droppedLinesNotice(m_log->droppedLines(), 10));
    QCOMPARE(m_log->droppedLines() + lines.size() - 1, 36);
}

void TestLogView::boundCountsAnewAfterClear()
{
    m_log->setLineLimit(5, 1);
    for (int i = 1; i <= 8; ++i)
        m_log->appendLine(QStringLiteral("alt %1").arg(i));
    QVERIFY(m_log->droppedLines() > 0);
    m_log->clear();
    QCOMPARE(m_log->droppedLines(), 0);
    for (int i = 1; i <= 6; ++i)
        m_log->appendLine(QStringLiteral("neu %1").arg(i));
    const QStringList lines = fileLines(*m_log);
    QCOMPARE(lines.first(), core::droppedLinesNotice(2, 5));
    QCOMPARE(lines.mid(1), (QStringList{"neu 3", "neu 4", "neu 5", "neu 6"}));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
