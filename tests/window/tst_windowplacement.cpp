// The real window on a real X server: its place after the first showing and after a change of
// size, and a screenshot of it for the eye ($UDPCONSOLE_ARTIFACTS, else the working directory).

#include "tests/window/windowfixture.h"

#include <QDir>
#include <QGroupBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>

using namespace windowtest;

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void placedAfterShowingAndResizing();

private:
    void saveScreenshot(const TUDPMainForm &window, const QString &name);
};

void TestWindowPlacement::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real X server (QT_QPA_PLATFORM=xcb)");
}

void TestWindowPlacement::saveScreenshot(const TUDPMainForm &window, const QString &name)
{
    const QString folder = qEnvironmentVariableIsSet("UDPCONSOLE_ARTIFACTS")
        ? qEnvironmentVariable("UDPCONSOLE_ARTIFACTS")
        : QDir::currentPath();
    QDir().mkpath(folder);
    // What the X server shows, frame included where there is one.
    const QRect frame = window.frameGeometry();
    const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                     frame.height());
    QVERIFY(!shot.isNull());
    const QString path = QDir(folder).filePath(name);
    QVERIFY2(shot.save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

void TestWindowPlacement::placedAfterShowingAndResizing()
{
    RecordingMessages messages;
    auto window = makeWindow(messages);
    window->appendLogLine(QStringLiteral("Sende   : \"332900090\" zu 192.168.178.026 :: 8090"));
    window->appendLogLine(QStringLiteral("Rechner antwortet nicht. 10000 millseconds."));
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::qWait(100);  // let the X server settle

    QCOMPARE(window->frameGeometry().topLeft(), QPoint(200, 10));
    QCOMPARE(window->size(), QSize(814, 492));
    QVERIFY2(window->frameGeometry().topLeft() != QPoint(549, 278), "centred instead of placed");
    saveScreenshot(*window, QStringLiteral("udpconsole-window.png"));

    window->move(400, 300);
    QTRY_COMPARE(window->frameGeometry().topLeft(), QPoint(400, 300));

    window->resize(914, 542);
    QTRY_COMPARE(window->size(), QSize(914, 542));
    QTRY_COMPARE(window->frameGeometry().topLeft(), QPoint(200, 10));
    QCOMPARE(window->SourceGroupBox->width(), 785);
    QTest::qWait(100);
    saveScreenshot(*window, QStringLiteral("udpconsole-window-wider.png"));
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
