// The port change as the operator meets it: edits of the port field, their effect on the Port
// label, UDPClient's port and its endpoint, and an edit while an exchange waits for its answer.

#include "tests/window/windowfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cerrno>

using namespace windowtest;
using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

const QString kRefused = QStringLiteral("Keine Zahl zwischen 0 und 9999");

// The system's calls, counting the sockets made: every opening of the endpoint is one. With
// refuse set, no socket can be created (EMFILE).
class CountingSocketApi : public net::SocketApi
{
public:
    int sockets = 0;
    bool refuse = false;
    int socket(int domain, int type, int protocol) override
    {
        ++sockets;
        if (refuse) {
            errno = EMFILE;
            return -1;
        }
        return net::SocketApi::socket(domain, type, protocol);
    }
};

} // namespace

class TestWindowPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void atStart();
    void edits_data();
    void edits();
    void keyEditsRunOncePerChange();
    void endpointThatCannotBeOpened();
    void editDuringTheWaitAppliesAfterIt();
    void editDuringTheWaitThenClose();

private:
    TUDPMainForm &window() { return *m_window; }
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(m_window->windowHandle(), Qt::Key(key), modifiers);
    }
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
    }
    void checkPortLabel(const QString &text)
    {
        QCOMPARE(window().Port->text(), text);
        QCOMPARE(window().Port->x(), 360);  // grows to the right
        QCOMPARE(window().Port->width(), window().Port->sizeHint().width());
    }

    RecordingMessages m_messages;
    CountingSocketApi m_api;
    std::unique_ptr<TestWindow> m_window;
};

void TestWindowPort::init()
{
    m_messages = RecordingMessages();
    m_api.sockets = 0;
    m_window = std::make_unique<TestWindow>(m_messages, fakeHostQueries(), &m_api);
    m_api.sockets = 0;  // the network stack's start check
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_VERIFY(!m_window->formCreatePending());
    window().eZiel_Port->setFocus();
    QTRY_VERIFY(window().eZiel_Port->hasFocus());
    window().eZiel_Port->end(false);
}

void TestWindowPort::cleanup()
{
    m_window.reset();
}

void TestWindowPort::atStart()
{
    QCOMPARE(window().eZiel_Port->text(), QStringLiteral("8090"));
    checkPortLabel(QStringLiteral("8090"));
    QCOMPARE(window().UDPClient.port(), 8090);
    QVERIFY(!window().UDPClient.active());
    QCOMPARE(m_api.sockets, 0);
    QCOMPARE(m_messages.messages, QStringList());
}

// Each row sets the field's texts one after the other, from the start text 8090.
void TestWindowPort::edits_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("boxes");

    QTest::newRow("last digit deleted") << QStringList{"809"} << "809" << 809 << true << 0;
    QTest::newRow("down to 80") << QStringList{"809", "80"} << "80" << 80 << true << 0;
    QTest::newRow("down to 8") << QStringList{"809", "80", "8"} << "8" << 8 << true << 0;
    QTest::newRow("emptied: refused, 8 kept")
        << QStringList{"809", "80", "8", ""} << "8" << 8 << true << 1;
    QTest::newRow("trailing letter") << QStringList{"8090x"} << "8090" << 8090 << false << 1;
    QTest::newRow("trailing blank") << QStringList{"8090 "} << "8090" << 8090 << false << 1;
    QTest::newRow("blanks alone") << QStringList{"  "} << "8090" << 8090 << false << 1;
    QTest::newRow("leading blanks") << QStringList{"  8091"} << "8091" << 8091 << true << 0;
    QTest::newRow("leading zero") << QStringList{"08090"} << "8090" << 8090 << true << 0;
    QTest::newRow("hexadecimal $1F9A") << QStringList{"$1F9A"} << "8090" << 8090 << true << 0;
    QTest::newRow("zero") << QStringList{"0"} << "0" << 0 << true << 0;
    QTest::newRow("65535, the highest port") << QStringList{"65535"} << "65535" << 65535 << true
                                             << 0;
    QTest::newRow("70000 refused") << QStringList{"70000"} << "8090" << 8090 << false << 1;
    QTest::newRow("negative refused") << QStringList{"-1"} << "8090" << 8090 << false << 1;
    QTest::newRow("70000 after 809 keeps 809 and its endpoint")
        << QStringList{"809", "70000"} << "809" << 809 << true << 1;
}

void TestWindowPort::edits()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, label);
    QFETCH(int, port);
    QFETCH(bool, open);
    QFETCH(int, boxes);

    for (const QString &text : texts)
        window().eZiel_Port->setText(text);

    QCOMPARE(window().eZiel_Port->text(), texts.last());  // never rewritten
    checkPortLabel(label);
    QCOMPARE(window().UDPClient.port(), port);
    QCOMPARE(window().UDPClient.active(), open);
    QCOMPARE(m_messages.messages, QStringList(boxes, kRefused));
    QCOMPARE(m_messages.errors, QStringList());
}

void TestWindowPort::keyEditsRunOncePerChange()
{
    // Deleting the last digit: one run, one opening.
    key(Qt::Key_Backspace);
    checkPortLabel(QStringLiteral("809"));
    QCOMPARE(m_api.sockets, 1);
    QVERIFY(window().UDPClient.active());

    // Selecting the whole text and typing one digit over it is one change.
    key(Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("7"));
    checkPortLabel(QStringLiteral("7"));
    QCOMPARE(m_api.sockets, 2);

    // Typing a number runs once per digit.
    typeText(QStringLiteral("12"));
    checkPortLabel(QStringLiteral("712"));
    QCOMPARE(m_api.sockets, 4);

    // Pasting over the whole text likewise.
    QGuiApplication::clipboard()->setText(QStringLiteral("8091"));
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    checkPortLabel(QStringLiteral("8091"));
    QCOMPARE(window().UDPClient.port(), 8091);
    QCOMPARE(m_api.sockets, 5);

    // Undo goes back to the text before the paste.
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(window().eZiel_Port->text(), QStringLiteral("712"));
    checkPortLabel(QStringLiteral("712"));
    QCOMPARE(m_api.sockets, 6);

    // Pasting the same text over itself, or typing a digit over itself, changes nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("712"));
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    window().eZiel_Port->setSelection(2, 1);
    typeText(QStringLiteral("2"));
    QCOMPARE(window().eZiel_Port->text(), QStringLiteral("712"));
    QCOMPARE(m_api.sockets, 6);

    QCOMPARE(m_messages.messages, QStringList());
}

void TestWindowPort::endpointThatCannotBeOpened()
{
    window().eZiel_Port->setText(QStringLiteral("809"));
    QVERIFY(window().UDPClient.active());
    m_api.refuse = true;

    window().eZiel_Port->setText(QStringLiteral("8091"));

    // The steps before the failing one stay done: the old socket closed, the number stored.
    QCOMPARE(m_messages.messages, QStringList{kRefused});
    QVERIFY(!window().UDPClient.active());
    QCOMPARE(window().UDPClient.port(), 8091);
    checkPortLabel(QStringLiteral("809"));

    // The next change opens it anew.
    m_api.refuse = false;
    window().eZiel_Port->setText(QStringLiteral("8092"));
    QVERIFY(window().UDPClient.active());
    checkPortLabel(QStringLiteral("8092"));
    QCOMPARE(m_messages.messages.size(), 1);
}

void TestWindowPort::editDuringTheWaitAppliesAfterIt()
{
    LoopbackPeer peer(PeerAnswer::echo().late(300));
    aimAt(window(), peer);
    window().UDPClient.setReceiveTimeout(3000);
    const QString peerPort = QString::number(peer.port());
    checkPortLabel(peerPort);
    QSignalSpy finished(&window(), &TUDPMainForm::exchangeFinished);

    int socketsBefore = 0;
    bool endpointKept = false;
    QString labelDuring;
    QTimer::singleShot(100, this, [&] {
        socketsBefore = m_api.sockets;
        const int fd = m_window->udpClient().socketDescriptor();
        window().eZiel_Port->setFocus();
        key(Qt::Key_A, Qt::ControlModifier);
        typeText(QStringLiteral("8091"));
        key(Qt::Key_Backspace);
        typeText(QStringLiteral("2"));
        endpointKept = m_api.sockets == socketsBefore && window().UDPClient.active()
                       && m_window->udpClient().socketDescriptor() == fd
                       && window().UDPClient.port() == peer.port();
        labelDuring = window().Port->text();
    });

    window().SendButton->click();

    QVERIFY2(endpointKept, "the port edit touched the waiting exchange's endpoint");
    QCOMPARE(labelDuring, peerPort);
    QCOMPARE(logLines(window()).last(), QStringLiteral("Antwort : 332900090"));
    QCOMPARE(finished.count(), 1);
    // Applied once, afterwards, with the field's text of that moment.
    checkPortLabel(QStringLiteral("8092"));
    QCOMPARE(window().UDPClient.port(), 8092);
    QVERIFY(window().UDPClient.active());
    QCOMPARE(m_api.sockets, socketsBefore + 1);
    QCOMPARE(m_messages.messages, QStringList());
    QCOMPARE(m_messages.errors, QStringList());

    // The next exchange sends to the new port.
    LoopbackPeer second;
    window().eZiel_Port->setText(QString::number(second.port()));
    window().SendButton->click();
    QCOMPARE(second.receivedCount(), 1);
    QCOMPARE(finished.count(), 2);
    checkPortLabel(QString::number(second.port()));
}

void TestWindowPort::editDuringTheWaitThenClose()
{
    LoopbackPeer peer(PeerAnswer::echo().late(300));
    aimAt(window(), peer);
    window().UDPClient.setReceiveTimeout(3000);
    QTimer::singleShot(100, this, [&] {
        window().eZiel_Port->setFocus();
        typeText(QStringLiteral("x"));  // refused, were it applied
        window().close();
    });

    window().SendButton->click();

    QVERIFY(!window().isVisible());
    QCOMPARE(logLines(window()).last(), QStringLiteral("Antwort : 332900090"));
    QCOMPARE(m_messages.messages, QStringList());  // no box on a closing window
    checkPortLabel(QString::number(peer.port()));
}

QTEST_MAIN(TestWindowPort)
#include "tst_windowport.moc"
