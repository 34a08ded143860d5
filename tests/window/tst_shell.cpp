// The application shell: the real message boxes, the start-up error report and the exit codes.
// This program's file is named TST_SHELL.BIN, so the application title is "Tst_shell".

#include "tests/window/windowfixture.h"

#include "window/shell.h"
#include "tests/support/files.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

using namespace windowtest;

namespace {

// What a modal box showed when it was closed.
struct ShownBox
{
    QString className;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QRect frame;
    int textWidth = 0;
};

// A QMessageBox gives its own text; another kind of box is looked up by a child label with the
// object name "text". A box with neither gives an empty string, so the comparison in the test
// fails without a null pointer being followed.
QString boxText(QWidget *box)
{
    if (auto *message = qobject_cast<QMessageBox *>(box))
        return message->text();
    auto *label = box->findChild<QLabel *>(QStringLiteral("text"));
    return label ? label->text() : QString();
}

// Takes copies of everything while the box is still open, because the tests compare the values
// after the blocking show call has returned. A box that is no QMessageBox keeps NoIcon, and one
// without a label named "text" keeps a textWidth of 0.
ShownBox describe(QWidget *box)
{
    ShownBox shown;
    shown.className = QString::fromLatin1(box->metaObject()->className());
    shown.title = box->windowTitle();
    shown.text = boxText(box);
    // The frame includes the window manager's decoration, which the centring checks count as part
    // of the box.
    shown.frame = box->frameGeometry();
    if (auto *message = qobject_cast<QMessageBox *>(box))
        shown.icon = message->icon();
    for (QPushButton *button : box->findChildren<QPushButton *>()) {
        shown.buttons.append(button->text());
        if (button->isDefault())
            shown.defaultButton = button->text();
    }
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("text")))
        shown.textWidth = label->width();
    return shown;
}

// Closes every modal box as it appears, with Esc or its OK button, and records it. Fails the test
// instead of hanging when a box stays open.
class BoxCloser
{
public:
    enum class How { Ok, Escape };

    // Must be constructed before the call that shows a box: that call blocks, and from then on the
    // timer runs inside the box's own event loop. The lambda captures this without a context
    // object, which holds because the timer is a member and its connection ends with it.
    explicit BoxCloser(How how = How::Ok) : m_how(how)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { closeOne(); });
        m_timer.start();
    }

    QList<ShownBox> boxes;

private:
    void closeOne()
    {
        // One box per tick: the topmost modal one. A box that is not yet visible is left for a
        // later tick, so that its geometry and label width are settled when they are recorded.
        QWidget *box = QApplication::activeModalWidget();
        if (!box || !box->isVisible())
            return;
        boxes.append(describe(box));
        if (m_how == How::Escape) {
            // The key goes to the box's window and not to a chosen widget, so it reaches the box
            // the way a typed key does.
            QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
        } else if (auto *message = qobject_cast<QMessageBox *>(box)) {
            // Found as the standard button and not by its caption, which may be translated.
            message->button(QMessageBox::Ok)->click();
        } else if (auto *ok = box->findChild<QPushButton *>(QStringLiteral("OK"))) {
            ok->click();
        }
    }

    How m_how;
    QTimer m_timer;
};

// Replaces only the creation of a socket; the other calls stay those of net::SocketApi. It lets a
// test make the start of the network fail without touching the machine's configuration.
class RefusingSocketApi : public net::SocketApi
{
public:
    int socket(int, int, int) override
    {
        // Set just as the system call would set it before returning -1. The error comes out in the
        // start-up report as 10047, the Winsock number for an unsupported address family.
        errno = EAFNOSUPPORT;
        return -1;
    }
};

// The shell with the tests' local computer and a target lookup that never asks a nameserver;
// without `messages` it shows the real boxes.
ShellDeps shellDeps(MessageService *messages, net::HostQueries queries = fakeHostQueries())
{
    ShellDeps deps;
    deps.messages = messages;
    deps.hostQueries = std::move(queries);
    deps.lookup = noTargetLookup;
    return deps;
}

// The window is created inside runConsole(), which returns nothing but an exit code, so the tests
// look for it among the top-level widgets. Null means that there is no console window, before the
// start or after the end.
TUDPMainForm *consoleWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<TUDPMainForm *>(w))
            return window;
    }
    return nullptr;
}

// Runs action once the console's window is on the screen.
void whenShown(QObject *context, std::function<void(TUDPMainForm *)> action)
{
    // The caller arms this before runConsole(), which blocks; the timer then ticks inside the
    // console's event loop. Being a child of context, it also goes away with context if the window
    // never appears.
    auto *poll = new QTimer(context);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, context, [poll, action] {
        TUDPMainForm *window = consoleWindow();
        // The order matters: windowHandle() may be null for a widget that has not been shown, so
        // visibility is tested first.
        if (!window || !window->isVisible() || !window->windowHandle()->isExposed())
            return;
        // Stopped before the action runs, because an action may spin the event loop itself, for
        // example while an exchange waits. A timer still running would then start the action a
        // second time. deleteLater() is needed since this code runs inside the timer's own signal.
        poll->stop();
        poll->deleteLater();
        action(window);
    });
    poll->start();
}

// The top left corner that centres a frame on the whole primary screen, panels included. Odd
// differences round down: a 300 x 125 frame on a 1920 x 1080 screen belongs at (810, 477).
QPoint centredOnScreen(const QRect &frame)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2);
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void errorBox();
    void plainMessageBox();
    void plainMessageBoxWrapsAtHalfTheScreen();
    void startupErrorBox();
    void startupReport_data();
    void startupReport();

    void exitCodeOneWhenTheNetworkCannotStart();
    void exitCodeZeroAfterClose();
    void quitDuringAWaitEndsAfterTheOutcomeLine();
    void boxesCarryTheApplicationTitle();
    void fileSizeLimitDuringASaveIsAMessage();
};

// Qt Test calls this after each test function, so a window left over from one test is reported
// there and cannot be mistaken for the next test's window by consoleWindow().
void TestShell::cleanup()
{
    QVERIFY2(!consoleWindow(), "the window outlived runConsole()");
}

void TestShell::errorBox()
{
    QtMessageService boxes(QStringLiteral("Tst_shell"));
    BoxCloser closer;
    boxes.showError(QStringLiteral("Socket-Fehler # 10051\r\nNetzwerk ist nicht erreichbar"));

    QCOMPARE(closer.boxes.size(), 1);
    const ShownBox &box = closer.boxes.at(0);
    QCOMPARE(box.title, QStringLiteral("Tst_shell"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The box shows the message changed in two ways: "\r\n" has become "\n", and a full stop has
    // been added at the end.
    QCOMPARE(box.text, QStringLiteral("Socket-Fehler # 10051\nNetzwerk ist nicht erreichbar."));
    QCOMPARE(box.buttons.size(), 1);
}

void TestShell::plainMessageBox()
{
    QtMessageService boxes(QStringLiteral("Tst_shell"));
    BoxCloser closer(BoxCloser::How::Escape);  // Esc is the box's cancel button
    boxes.showMessage(QStringLiteral("Keine Zahl zwischen 0 und 9999"));

    QCOMPARE(closer.boxes.size(), 1);
    const ShownBox &box = closer.boxes.at(0);
    QCOMPARE(box.title, QStringLiteral("Tst_shell"));
    QCOMPARE(box.text, QStringLiteral("Keine Zahl zwischen 0 und 9999"));
    // The plain box may be of another class than QMessageBox, and only a QMessageBox has an icon
    // that describe() can read.
    QVERIFY2(box.className != QLatin1String("QMessageBox") || box.icon == QMessageBox::NoIcon,
             "the plain box shows an icon");
    QCOMPARE(box.buttons, QStringList{"OK"});
    QCOMPARE(box.defaultButton, QStringLiteral("OK"));
    QCOMPARE(box.frame.topLeft(), centredOnScreen(box.frame));
}

void TestShell::plainMessageBoxWrapsAtHalfTheScreen()
{
    QtMessageService boxes(QStringLiteral("Tst_shell"));
    BoxCloser closer;
    QStringList words;
    // "Wort0" to "Wort119" joined by spaces make 849 characters, far more than fits on one line of
    // half a screen.
    for (int i = 0; i < 120; ++i)
        words.append(QStringLiteral("Wort%1").arg(i));
    boxes.showMessage(words.join(u' '));
    boxes.showMessage(QStringLiteral("Fehler"));

    QCOMPARE(closer.boxes.size(), 2);
    const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    const ShownBox &wrapped = closer.boxes.at(0);
    // The upper bound is the rule, the lower one makes sure that the text really uses the width.
    // On a screen 1920 wide, half is 960 and a label from 861 to 960 passes.
    QVERIFY2(wrapped.textWidth <= half && wrapped.textWidth > half - 100,
             qPrintable(QString::number(wrapped.textWidth)));
    QCOMPARE(wrapped.frame.topLeft(), centredOnScreen(wrapped.frame));
    // A short text keeps its own width; half the screen is a limit and not a fixed size.
    QVERIFY(closer.boxes.at(1).textWidth < 100);
}

void TestShell::startupErrorBox()
{
    QtMessageService boxes(QStringLiteral("Tst_shell"));
    BoxCloser closer;
    boxes.showStartupError(QStringLiteral("Exception E in Modul m bei 00000000.\r\nx.\r\n"));

    QCOMPARE(closer.boxes.size(), 1);
    // This title is fixed: the application title given to the constructor does not appear on the
    // start-up box. The wording of the report is checked by startupReport().
    QCOMPARE(closer.boxes.at(0).title, QStringLiteral("Anwendungsfehler"));
    QCOMPARE(closer.boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(closer.boxes.at(0).buttons.size(), 1);
}

void TestShell::startupReport_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    QTest::newRow("message ending in a letter gets a full stop")
        << "Netzwerk ist nicht erreichbar"
        << "Exception net::SocketError in Modul udpconsole bei 0001A2B3.\r\n"
           "Netzwerk ist nicht erreichbar.\r\n";
    QTest::newRow("message ending in a full stop keeps it")
        << "Socket kann nicht zugewiesen werden."
        << "Exception net::SocketError in Modul udpconsole bei 0001A2B3.\r\n"
           "Socket kann nicht zugewiesen werden.\r\n";
    // Only a full stop already at the end keeps another from being added; other punctuation such
    // as a bracket does not.
    QTest::newRow("message ending in a bracket gets a full stop")
        << "(10047)"
        << "Exception net::SocketError in Modul udpconsole bei 0001A2B3.\r\n(10047).\r\n";
    // With nothing to end, no full stop is added either: the first line is followed by an empty
    // one.
    QTest::newRow("empty message") << ""
                                   << "Exception net::SocketError in Modul udpconsole bei "
                                      "0001A2B3.\r\n\r\n";
}

void TestShell::startupReport()
{
    QFETCH(QString, message);
    QFETCH(QString, expected);
    // The address 0x1a2b3 has to come out as 0001A2B3, in upper case and filled with zeros to
    // eight digits.
    QCOMPARE(startupErrorReport(QStringLiteral("net::SocketError"), QStringLiteral("udpconsole"),
                                0x1a2b3, message),
             expected);
}

void TestShell::exitCodeOneWhenTheNetworkCannotStart()
{
    RecordingMessages messages;
    RefusingSocketApi refusing;
    ShellDeps deps = shellDeps(&messages);
    deps.socketApi = &refusing;

    // Nothing here closes a window, so runConsole() has to come back by itself after the failure.
    QCOMPARE(runConsole(deps), 1);

    QCOMPARE(messages.startupErrors.size(), 1);
    // The class name, the module name and the error number are fixed. The address differs from
    // build to build and the description is the system's wording, so both are matched by shape
    // only.
    const QRegularExpression report(QStringLiteral(
        "^Exception net::SocketError in Modul TST_SHELL\\.BIN bei [0-9A-F]{8}\\.\r\n"
        "Socket-Fehler # 10047\r\n[^\r\n]*\r\n$"));
    QVERIFY2(report.match(messages.startupErrors.at(0)).hasMatch(),
             qPrintable(messages.startupErrors.at(0)));
    // The failure is reported once, as a start-up error, and not a second time through the
    // ordinary error box.
    QCOMPARE(messages.errors, QStringList());
}

void TestShell::exitCodeZeroAfterClose()
{
    RecordingMessages messages;
    const ShellDeps deps = shellDeps(&messages);

    // Set by the action, so the later check also proves that the action ran. The position is
    // copied for the same reason as the log in the next test: the window is gone once runConsole()
    // has returned.
    bool shown = false;
    QPoint place;
    whenShown(this, [&](TUDPMainForm *window) {
        shown = window->isVisible();
        place = window->frameGeometry().topLeft();
        QCOMPARE(window->HostName->text(), QStringLiteral("steuer-pc"));
        // Polled, because the window can be on the screen before its start-up work has set the
        // timeout and the focus.
        QTRY_COMPARE(window->UDPClient.receiveTimeout(), 10000);
        QTRY_COMPARE(QApplication::focusWidget(), window->UDPMemo);
        QTest::mouseClick(window->sbExit, Qt::LeftButton);
    });

    QCOMPARE(runConsole(deps), 0);
    QVERIFY(shown);
    QCOMPARE(place, QPoint(200, 10));
    QCOMPARE(messages.errors, QStringList());
}

void TestShell::quitDuringAWaitEndsAfterTheOutcomeLine()
{
    RecordingMessages messages;
    const ShellDeps deps = shellDeps(&messages);
    // The answer comes after 600 ms and the quit after 150 ms, so the quit falls into the wait.
    testsupport::LoopbackPeer peer(testsupport::PeerAnswer::echo().late(600));

    QStringList logAtClose;
    bool visibleAfterQuit = false;
    QObject thisTest;  // ends the connection below with the test
    whenShown(&thisTest, [&](TUDPMainForm *window) {
        aimAt(*window, peer);
        // The log has to be read at this moment: the window has closed but still exists, whereas
        // after runConsole() it does not.
        connect(qApp, &QGuiApplication::lastWindowClosed, &thisTest,
                [&, window] { logAtClose = logLines(*window); });
        // Armed before the click, because the click returns only when the exchange is over. The
        // timer fires in the event loop that runs during the wait.
        QTimer::singleShot(150, &thisTest, [&, window] {
            QCoreApplication::quit();
            visibleAfterQuit = window->isVisible();
        });
        QTest::mouseClick(window->SendButton, Qt::LeftButton);
    });

    QCOMPARE(runConsole(deps), 0);
    QVERIFY2(visibleAfterQuit, "quit hid the window during the wait");
    // The send line and the outcome line: the quit neither cut the exchange short nor lost its
    // answer.
    QCOMPARE(logAtClose.size(), 2);
    QCOMPARE(logAtClose.at(1), QStringLiteral("Antwort : 332900090"));
    QCOMPARE(peer.receivedCount(), 1);
}

void TestShell::boxesCarryTheApplicationTitle()
{
    // The real boxes: the address of the local computer does not resolve, so FormCreate's error
    // box comes up after the window is shown.
    const ShellDeps deps = shellDeps(nullptr, fakeHostQueries(QStringLiteral("pumpe-33"), true));
    // Lives across the whole of runConsole(), so it can close the error box from within that box's
    // event loop while the action below is still waiting.
    BoxCloser closer;
    whenShown(this, [](TUDPMainForm *window) {
        // the error box comes first; the close after it either way
        (void)QTest::qWaitFor([window] { return !window->formCreatePending(); });
        window->close();
    });

    QCOMPARE(runConsole(deps), 0);

    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes.at(0).title, QStringLiteral("Tst_shell"));
    QCOMPARE(closer.boxes.at(0).icon, QMessageBox::Critical);
    // 11001 is the Winsock number for a host that was not found. The rest of the text is left open
    // except for its closing full stop.
    QVERIFY2(closer.boxes.at(0).text.startsWith(QStringLiteral("Socket-Fehler # 11001\n")),
             qPrintable(closer.boxes.at(0).text));
    QVERIFY(closer.boxes.at(0).text.endsWith(u'.'));
}

void TestShell::fileSizeLimitDuringASaveIsAMessage()
{
    // The console ignores SIGXFSZ from its start: by default a write past the limit would end
    // this test's process here.
    std::signal(SIGXFSZ, SIG_DFL);
    QTemporaryDir dir;
    const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");
    // Moves the console's configuration into the temporary directory, so that the user's own
    // targets file is not touched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("home")));
    const QString targets = dir.filePath("home/udpconsole/targets.conf");
    const QString log = dir.filePath("Protokoll.txt");
    const QByteArray oldTargets = "[A]\nZiel=127.0.0.1\n";
    QVERIFY(testsupport::writeAll(targets, oldTargets));
    QVERIFY(testsupport::writeAll(log, "alt\n"));

    RecordingMessages messages;
    messages.fileChosen = log;
    whenShown(this, [&](TUDPMainForm *window) {
        window->ComboBox1->lineEdit()->setText(QStringLiteral("Neu"));
        // Ten lines of 19 characters make the new log at least 190 bytes long, well past the limit
        // set below.
        for (int i = 0; i < 10; ++i)
            window->appendLogLine(QStringLiteral("Antwort : 332900090"));
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards without special rights.
        struct rlimit small = limit;
        // The old targets file has 19 bytes, which makes the limit 23; the old log has 4.
        small.rlim_cur = oldTargets.size() + 4;  // the old files fit, the new ones do not
        ::setrlimit(RLIMIT_FSIZE, &small);
        window->SaveTargetClick();
        window->SaveLogClick();
        ::setrlimit(RLIMIT_FSIZE, &limit);
        window->close();
    });
    const int code = runConsole(shellDeps(&messages));
    // Put back before the first check, since a failing QCOMPARE leaves the function at once.
    qputenv("XDG_CONFIG_HOME", savedHome);

    QCOMPARE(code, 0);
    // A write past the limit fails with EFBIG once the signal is ignored. Asking strerror() for
    // the text keeps the check independent of the system's language.
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    QCOMPARE(messages.messages,
             (QStringList{QStringLiteral("Die Zieldatei %1 lässt sich nicht schreiben: %2").arg(targets, tooLarge),
                          QStringLiteral("Das Protokoll lässt sich nicht als %1 speichern: %2").arg(log, tooLarge)}));
    // A failed save must leave the previous file as it was, neither emptied nor cut off.
    QCOMPARE(testsupport::readAll(targets), oldTargets);
    QCOMPARE(testsupport::readAll(log), QByteArray("alt\n"));
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
