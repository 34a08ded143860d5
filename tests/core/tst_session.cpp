// The rules for what happens while an exchange waits, without a window: a press remembered
// once, a port change and a close deferred to the outcome line, and the boxes they lead to.

#include "core/session.h"
#include "tests/core/tracingendpoint.h"

#include <QTest>

using core::CommandFields;
using core::ExchangeSession;
using testsupport::TracingEndpoint;

// Each test runs an ExchangeSession against a TracingEndpoint. The hooks and the endpoint write
// into the same m_trace, so one list shows the order of endpoint calls and window effects. What
// happens during the wait is played from the endpoint's duringReceive callback, which runs while
// the outer send() has not yet returned.
class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void pressDuringWaitRunsOnceAfterIt();
    void portChangeDuringWaitAppliedAfterOutcome();
    void closeDuringWaitComesAfterOutcomeAndDropsTheRest();
    void failureShownAfterBusyEndsAndNextPressRuns();
    void portChange_data();
    void portChange();

private:
    ExchangeSession::Hooks hooks();
    // Declared before m_endpoint, which is built on it, so the endpoint is destroyed first.
    QStringList m_trace;
    std::unique_ptr<TracingEndpoint> m_endpoint;
    core::ExchangeRequest m_fields;  // what the window's fields hold
    int m_closes = 0;
};

void TestSession::init()
{
    m_trace.clear();
    // Qt Test calls init() before each test and each data row on the same object. A new endpoint
    // also drops the last duringReceive, whose captures point at locals of a test that has
    // returned.
    m_endpoint = std::make_unique<TracingEndpoint>(m_trace);
    m_endpoint->answer = "OK";
    m_fields = {QStringLiteral("127.0.0.1"), QStringLiteral("8090"),
                CommandFields{"3", "32", "900", "090"}};
    m_closes = 0;
}

ExchangeSession::Hooks TestSession::hooks()
{
    ExchangeSession::Hooks h;
    // Reads m_fields at the moment of the call, not when the hooks are made, so a test can change
    // a field during the wait and see it in the next exchange.
    h.request = [this] { return m_fields; };
    h.appendLine = [this](const QString &line) { m_trace << "log " + line; };
    h.showError = [this](const QString &message) { m_trace << "error " + message; };
    h.showMessage = [this](const QString &text) { m_trace << "message " + text; };
    h.portApplied = [this](qint32 port) { m_trace << QStringLiteral("label %1").arg(port); };
    h.close = [this] {
        ++m_closes;
        m_trace << "close";
    };
    h.busy = [this](bool busy) { m_trace << (busy ? "busy" : "idle"); };
    return h;
}

// A press during the wait does not touch the endpoint; it runs after the outcome line, once
// however often it came, with the field texts of the moment it runs.
void TestSession::pressDuringWaitRunsOnceAfterIt()
{
    ExchangeSession session(*m_endpoint, hooks());
    // The remembered press starts a second exchange, which calls duringReceive again. Without this
    // guard each wait would remember another press and the chain would not end.
    int waits = 0;
    m_endpoint->duringReceive = [&] {
        if (++waits > 1)
            return;
        QVERIFY(session.running());
        const qsizetype before = m_trace.size();
        session.send();
        // Changed between the two presses: the first exchange sends 3, 32, 900 and 090 as
        // 332900090, the second must send 232900090.
        m_fields.fields.command = QStringLiteral("2");
        session.send();
        QCOMPARE(m_trace.size(), before);
    };
    session.send();

    QCOMPARE(m_trace,
             (QStringList{"busy", "active 0", "host 127.0.0.1", "port 8090",
                          "log Sende   : \"332900090\" zu 127.0.0.1 :: 8090", "send 332900090",
                          "receive -1", "log Antwort : OK", "idle",
                          "busy", "active 0", "host 127.0.0.1", "port 8090",
                          "log Sende   : \"232900090\" zu 127.0.0.1 :: 8090", "send 232900090",
                          "receive -1", "log Antwort : OK", "idle"}));
    QCOMPARE(waits, 2);
    QVERIFY(!session.running());
    QVERIFY(session.lastOutcome().answered);
}

// The endpoint is the waiting exchange's until its outcome line; then the last port text is
// applied, before a remembered press runs.
void TestSession::portChangeDuringWaitAppliedAfterOutcome()
{
    ExchangeSession session(*m_endpoint, hooks());
    bool first = true;
    m_endpoint->duringReceive = [&] {
        // Only the first wait gets the input; the remembered press comes through here again on
        // port 9001.
        if (!first)
            return;
        first = false;
        const qsizetype before = m_trace.size();
        session.changePort(QStringLiteral("9000"));
        session.changePort(QStringLiteral("9001"));
        m_fields.port = QStringLiteral("9001");
        session.send();
        QCOMPARE(m_trace.size(), before);
    };
    session.send();

    // The first match is the first exchange's answer. A missing line gives -1, which must not
    // reach mid().
    const qsizetype outcome = m_trace.indexOf(QStringLiteral("log Antwort : OK"));
    QVERIFY(outcome > 0);
    QCOMPARE(m_trace.mid(outcome, 6),
             (QStringList{"log Antwort : OK", "idle", "active 0", "port 9001", "active 1",
                          "label 9001"}));
    QVERIFY(m_trace.contains(QStringLiteral("log Sende   : \"332900090\" zu 127.0.0.1 :: 9001")));
    QVERIFY(!m_trace.contains(QStringLiteral("port 9000")));
}

void TestSession::closeDuringWaitComesAfterOutcomeAndDropsTheRest()
{
    ExchangeSession session(*m_endpoint, hooks());
    // Starts as true so that the check after send() fails if the callback never ran.
    bool closeAtOnce = true;
    m_endpoint->duringReceive = [&] {
        session.send();  // remembered ...
        session.changePort(QStringLiteral("9000"));
        closeAtOnce = session.requestClose();
        session.send();  // ... and a press after the close adds nothing
        QCOMPARE(m_closes, 0);
    };
    session.send();

    QVERIFY(!closeAtOnce);
    QCOMPARE(m_closes, 1);
    // Nothing may follow close: the remembered press and port 9000 are dropped, so no second busy
    // appears.
    QCOMPARE(m_trace.mid(m_trace.size() - 3), (QStringList{"log Antwort : OK", "idle", "close"}));
    QCOMPARE(m_trace.count(QStringLiteral("send 332900090")), 1);
    QVERIFY(!m_trace.contains(QStringLiteral("port 9000")));
    QVERIFY(!session.closePending());
    QVERIFY2(session.requestClose(), "with no exchange waiting a close comes at once");
}

void TestSession::failureShownAfterBusyEndsAndNextPressRuns()
{
    ExchangeSession session(*m_endpoint, hooks());
    // A failed receive writes no answer line. The error comes after idle, so the box opens with
    // the busy state already off.
    m_endpoint->receiveFailure = QStringLiteral("UDP Empfangsfehler = 0.");
    session.send();
    QCOMPARE(m_trace.mid(m_trace.size() - 3),
             (QStringList{"receive -1", "idle", "error UDP Empfangsfehler = 0."}));

    m_endpoint->receiveFailure.clear();
    m_trace.clear();
    session.send();
    QCOMPARE(m_trace.mid(m_trace.size() - 2), (QStringList{"log Antwort : OK", "idle"}));
}

void TestSession::portChange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("openFailure");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<int>("portAfter");

    const QString refused = QStringLiteral("message Keine Zahl zwischen 0 und 9999");
    QTest::newRow("809: closed, stored, opened, shown")
        << "809" << "" << QStringList{"active 0", "port 809", "active 1", "label 809"} << 809;
    QTest::newRow("leading zero and blank") << " 08090" << ""
        << QStringList{"active 0", "port 8090", "active 1", "label 8090"} << 8090;
    QTest::newRow("empty: refused, endpoint untouched") << "" << "" << QStringList{refused}
                                                        << 4711;
    // Cut to 16 bits, 70000 would be 70000 - 65536 = 4464, a port that looks valid. The refused
    // rows keep 4711, the port set before the change.
    QTest::newRow("70000: refused, not its low 16 bits") << "70000" << ""
                                                         << QStringList{refused} << 4711;
    QTest::newRow("endpoint cannot be opened: port stored, label kept")
        << "9000" << "Socket kann nicht zugewiesen werden."
        << QStringList{"active 0", "port 9000", "active 1", refused} << 9000;
}

void TestSession::portChange()
{
    QFETCH(QString, text);
    QFETCH(QString, openFailure);
    QFETCH(QStringList, trace);
    QFETCH(int, portAfter);
    // Set before the trace is cleared, so that this setup does not show in the compared trace.
    m_endpoint->setPort(4711);
    m_endpoint->openFailure = openFailure;
    m_trace.clear();

    ExchangeSession session(*m_endpoint, hooks());
    session.changePort(text);
    QCOMPARE(m_trace, trace);
    QCOMPARE(m_endpoint->port(), portAfter);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
