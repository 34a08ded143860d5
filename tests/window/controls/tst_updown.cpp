/*
 * Drives an UpDown with simulated mouse and key input and checks the steps it reports, the
 * position it ends at and that it stays out of the keyboard focus. A QSignalSpy collects the
 * clicked() signals, and they are compared as one string of U and D. Range and position are set
 * before the spy is attached, so the string holds just what the mouse caused. The window is
 * rebuilt for each data row, so no position carries over.
 */
#include "window/controls/updown.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using core::StepDirection;

namespace {

// The directions clicked() reported, as a string of U and D.
QString reported(const QSignalSpy &spy)
{
    // Each spy entry is the argument list of one signal, with the direction first. A value other
    // than Up is written as D.
    QString s;
    for (const QList<QVariant> &args : spy)
        s += args.at(0).value<StepDirection>() == StepDirection::Up ? u'U' : u'D';
    return s;
}

} // namespace

class TestUpDown : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pressesStopAtTheLimits_data();
    void pressesStopAtTheLimits();
    void upperHalfUpLowerHalfDown();
    void holdingRepeatsAndStopsAtTheLimit();
    void neverTakesTheFocus();

private:
    QWidget *m_window = nullptr;
    // Both controls are children of m_window and are deleted with it.
    QLineEdit *m_edit = nullptr;
    UpDown *m_upDown = nullptr;
};

void TestUpDown::init()
{
    m_window = new QWidget;
    m_edit = new QLineEdit(m_window);
    m_edit->setGeometry(10, 10, 100, 31);
    m_upDown = new UpDown(m_window);
    // 110 is the line edit's left edge 10 plus its width 100, so the control adjoins it.
    m_upDown->move(110, 10);
    m_window->resize(200, 60);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void TestUpDown::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void TestUpDown::pressesStopAtTheLimits_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("presses");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("end");

    QTest::newRow("group stepper from 4: four down, a fifth does nothing, then up, down, none")
        << 0 << 99 << 4 << "DDDDDUDD" << "DDDDUD" << 0;
    QTest::newRow("command stepper from 3: three down, a fourth does nothing")
        << 0 << 100 << 3 << "DDDD" << "DDD" << 0;
    // 97 goes to 98 and 99; the last two presses must report nothing.
    QTest::newRow("up stops at the maximum") << 0 << 99 << 97 << "UUUU" << "UU" << 99;
    // The first D is lost at 0, U leads to 1, D back to 0, and the last D is lost again.
    QTest::newRow("each step up allows one more down") << 0 << 99 << 0 << "DUDD" << "UD" << 0;
}

void TestUpDown::pressesStopAtTheLimits()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, start);
    QFETCH(QString, presses);
    QFETCH(QString, expected);
    QFETCH(int, end);

    m_upDown->setRange(minimum, maximum);
    m_upDown->setPosition(start);
    QSignalSpy spy(m_upDown, &UpDown::clicked);
    // Without a position, mouseClick() hits the middle of the button.
    for (const QChar press : presses)
        QTest::mouseClick(press == u'U' ? m_upDown->upButton() : m_upDown->downButton(),
                          Qt::LeftButton);
    QCOMPARE(reported(spy), expected);
    QCOMPARE(m_upDown->position(), end);
}

void TestUpDown::upperHalfUpLowerHalfDown()
{
    // The points below rely on this size: y 14 and 16 lie on either side of the middle row 15.
    QCOMPARE(m_upDown->size(), QSize(16, 31));
    m_upDown->setRange(0, 99);
    m_upDown->setPosition(50);
    QSignalSpy spy(m_upDown, &UpDown::clicked);
    // through the window, so that the click lands on whatever lies at the point
    const QPoint origin = m_upDown->pos();
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, origin + QPoint(8, 2));
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, origin + QPoint(8, 14));
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, origin + QPoint(8, 16));
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, origin + QPoint(8, 29));
    QCOMPARE(reported(spy), QStringLiteral("UUDD"));
    // Two steps up and two down cancel out.
    QCOMPARE(m_upDown->position(), 50);
}

void TestUpDown::holdingRepeatsAndStopsAtTheLimit()
{
    m_upDown->setRange(0, 99);
    m_upDown->setPosition(95);
    QSignalSpy spy(m_upDown, &UpDown::clicked);

    QTest::mousePress(m_upDown->upButton(), Qt::LeftButton);
    QCOMPARE(reported(spy), QStringLiteral("U"));  // the press steps at once
    QTRY_COMPARE_WITH_TIMEOUT(m_upDown->position(), 99, 5000);
    QTest::qWait(400);  // the repeat goes on while held, but reports nothing at the limit
    QTest::mouseRelease(m_upDown->upButton(), Qt::LeftButton);
    // 95 to 99 takes four steps, the immediate one included.
    QCOMPARE(reported(spy), QStringLiteral("UUUU"));
    QCOMPARE(m_upDown->position(), 99);
}

void TestUpDown::neverTakesTheFocus()
{
    // The line edit must hold the focus first, or the check after the clicks would prove nothing.
    m_edit->setFocus();
    QTRY_VERIFY(m_edit->hasFocus());
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, m_upDown->pos() + QPoint(8, 5));
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, m_upDown->pos() + QPoint(8, 25));
    QVERIFY2(m_edit->hasFocus(), "a click on an arrow moved the keyboard focus");

    // nor does Tab ever reach it
    for (int i = 0; i < 3; ++i) {
        // With the line edit as the one allowed stop, a Tab may leave the focus there or nowhere.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() == m_edit || QApplication::focusWidget() == nullptr);
    }
}

QTEST_MAIN(TestUpDown)
#include "tst_updown.moc"
