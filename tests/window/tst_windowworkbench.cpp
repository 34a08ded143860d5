// The window as a workbench, against real peers on loopback: times and round trips in the log
// and the choice kept across starts, the log saved as JSON lines. Each test has configuration
// folders of its own (XDG_CONFIG_HOME, XDG_CONFIG_DIRS): the choice of times is written there.

#include "windowfixture.h"

#include "core/consolesettings.h"
#include "tests/support/files.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace windowtest;
using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

QString sendLine(const QString &datagram, const QString &host, quint16 port)
{
    return QStringLiteral("Sende   : \"%1\" zu %2 :: %3").arg(datagram, host).arg(port);
}

// "HH:MM:SS.mmm " at the start of line as a time of today, or nothing.
std::optional<QTime> prefixTime(const QString &line)
{
    static const QRegularExpression prefix(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) "));
    const QRegularExpressionMatch m = prefix.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const QTime time = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz"));
    return time.isValid() ? std::optional(time) : std::nullopt;
}

// The " (12,3 ms)" at the end of line in ms, or -1.
double roundTripMs(const QString &line)
{
    static const QRegularExpression suffix(QStringLiteral(" \\((\\d+),(\\d) ms\\)$"));
    const QRegularExpressionMatch m = suffix.match(line);
    return m.hasMatch() ? m.captured(1).toDouble() + m.captured(2).toDouble() / 10 : -1;
}

} // namespace

class TestWindowWorkbench : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuEntriesAndTheirLetters();
    void timesOnAndOffAndKeptAcrossAStart();
    void logSavedAsJsonLines();

private:
    TestWindow &window() { return *m_window; }
    void startWindow();
    void press(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    RecordingMessages m_messages;
    std::unique_ptr<TestWindow> m_window;
    std::optional<QTemporaryDir> m_dir;
    QByteArray m_savedHome;
    QByteArray m_savedDirs;
};

void TestWindowWorkbench::init()
{
    m_dir.emplace();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_savedHome = qgetenv("XDG_CONFIG_HOME");
    m_savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("home")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("etc-xdg")));
    m_messages = RecordingMessages();
}

void TestWindowWorkbench::cleanup()
{
    m_window.reset();
    qputenv("XDG_CONFIG_HOME", m_savedHome);
    qputenv("XDG_CONFIG_DIRS", m_savedDirs);
    m_dir.reset();
}

void TestWindowWorkbench::startWindow()
{
    m_window.reset();
    m_window = std::make_unique<TestWindow>(m_messages);
    QVERIFY(showWindow(*m_window));
}

// The new entries sit below the log's own menu entries and have letters of their own: Z, and
// b for the run (A is "Ausschneiden" and "Alles auswählen" in Qt's German edit menu).
void TestWindowWorkbench::menuEntriesAndTheirLetters()
{
    startWindow();
    const QStringList logMenu = useMenu(window().UDPMemo->viewport(), 0);
    QVERIFY2(logMenu.contains(u"&Zeiten anzeigen"_qs), qPrintable(logMenu.join(u'|')));
    QVERIFY(logMenu.indexOf(u"&Zeiten anzeigen"_qs) > logMenu.indexOf(u"Protokoll &speichern …"_qs));
}

// Off at start. Switched on, new lines carry the local time and an answer line its round trip as
// the system stamped it (at least the peer's delay, at most what the test saw); the lines already
// there keep their form. The choice is in the settings file and holds at the next start; off
// again, new lines are as without it.
void TestWindowWorkbench::timesOnAndOffAndKeptAcrossAStart()
{
    LoopbackPeer peer(PeerAnswer::echo().late(40));
    startWindow();
    aimAt(window(), peer);
    press(window().SendButton);
    const QStringList plain{sendLine("332900090", "127.0.0.1", peer.port()),
                            QStringLiteral("Antwort : 332900090")};
    QCOMPARE(logLines(window()), plain);
    QVERIFY2(!QFileInfo::exists(core::settingsFile()), "nothing written before a choice");

    QCOMPARE(useMenu(window().UDPMemo->viewport(), 'z').filter(u"Zeiten"_qs),
             QStringList{u"&Zeiten anzeigen"_qs});
    QCOMPARE(core::settingsFile(), m_dir->filePath("home/udpconsole/udpconsole.conf"));
    QVERIFY(QFileInfo::exists(core::settingsFile()));
    QCOMPARE(logLines(window()), plain);

    const QTime before = QTime::currentTime();
    QElapsedTimer clock;
    clock.start();
    press(window().SendButton);
    const double seenMs = double(clock.nsecsElapsed()) / 1e6;
    const QTime after = QTime::currentTime();
    QStringList lines = logLines(window());
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.mid(0, 2), plain);
    for (const QString &line : lines.mid(2)) {
        const std::optional<QTime> at = prefixTime(line);
        QVERIFY2(at && *at >= before.addMSecs(-1) && *at <= after.addMSecs(1), qPrintable(line));
    }
    QCOMPARE(lines.at(2).mid(13), plain.at(0));
    QVERIFY2(lines.at(3).mid(13).startsWith(plain.at(1) + QStringLiteral(" (")), qPrintable(lines.at(3)));
    const double rtt = roundTripMs(lines.at(3));
    QVERIFY2(rtt >= 40 && rtt <= seenMs + 0.1, qPrintable(lines.at(3)));

    // Another start: on, from the file.
    startWindow();
    QVERIFY(useMenu(window().UDPMemo->viewport(), 0).contains(u"&Zeiten anzeigen [x]"_qs));
    aimAt(window(), peer);
    press(window().SendButton);
    lines = logLines(window());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(prefixTime(lines.at(0)) && roundTripMs(lines.at(1)) >= 40, qPrintable(lines.join(u'|')));

    // Off: the next lines as without it, at this start and the next.
    useMenu(window().UDPMemo->viewport(), 'z');
    QCOMPARE(QSettings(core::settingsFile(), QSettings::IniFormat).value("Protokoll/Zeiten"),
             QVariant(false));
    window().sbClearClick();
    press(window().SendButton);
    QCOMPARE(logLines(window()), plain);
    startWindow();
    QVERIFY(useMenu(window().UDPMemo->viewport(), 0).contains(u"&Zeiten anzeigen"_qs));
    QCOMPARE(m_messages.messages, QStringList());
}

// A name ending in .jsonl writes one JSON object per exchange of the log, udpcmd's keys: an
// answer, a failure before anything was sent, a wait without an answer. "leeren" empties it.
void TestWindowWorkbench::logSavedAsJsonLines()
{
    LoopbackPeer peer;
    startWindow();
    aimAt(window(), peer);
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    press(window().SendButton);
    window().eZiel_Port->setText(QStringLiteral("x"));  // the port change's message
    QCOMPARE(m_messages.messages, QStringList{"Keine Zahl zwischen 0 und 9999"});
    m_messages.messages.clear();
    press(window().SendButton);  // the error box: no number
    QCOMPARE(m_messages.errors.size(), 1);
    aimAt(window(), peer);
    peer.setAnswer(PeerAnswer::silence());
    window().UDPClient.setReceiveTimeout(200);
    press(window().SendButton);
    QCOMPARE(logLines(window()).size(), 4);

    const QString path = m_dir->filePath("Protokoll.JSONL");
    m_messages.fileChosen = path;
    useMenu(window().UDPMemo->viewport(), 's');
    QCOMPARE(m_messages.messages, QStringList());
    const QList<QByteArray> lines = testsupport::readAll(path).split('\n');
    QCOMPARE(lines.size(), 4);  // three, and nothing behind the last LF
    QVERIFY(lines.last().isEmpty());
    QList<QJsonObject> objects;
    for (const QByteArray &line : lines.mid(0, 3)) {
        QJsonParseError error{};
        objects.append(QJsonDocument::fromJson(line, &error).object());
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
    }
    const QString port = QString::number(peer.port());
    const QJsonObject &answer = objects.at(0);
    QCOMPARE(answer.value("outcome").toString(), QStringLiteral("answer"));
    QCOMPARE(answer.value("host").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(answer.value("port").toString(), port);
    QCOMPARE(answer.value("address").toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(answer.value("name").isNull());
    QCOMPARE(answer.value("sent").toString(), QStringLiteral("332900090"));
    QCOMPARE(answer.value("answer").toString(), QStringLiteral("332900090"));
    QCOMPARE(answer.value("answer_hex").toString(), QStringLiteral("333332393030303930"));
    QVERIFY(answer.value("error").isNull());
    QCOMPARE(answer.value("timeout_ms").toInt(), 10000);
    QCOMPARE(answer.value("attempts").toInt(), 1);
    QVERIFY(answer.value("rtt_ms").toDouble() > 0);
    const QDateTime time = QDateTime::fromString(answer.value("time").toString(), Qt::ISODateWithMs);
    QVERIFY2(time.isValid() && time.toMSecsSinceEpoch() >= start - 1,
             qPrintable(answer.value("time").toString()));

    const QJsonObject &failure = objects.at(1);
    QCOMPARE(failure.value("outcome").toString(), QStringLiteral("failure"));
    QCOMPARE(failure.value("port").toString(), QStringLiteral("x"));
    QVERIFY(failure.value("sent").isNull() && failure.value("time").isNull());
    QVERIFY(failure.value("error").toObject().value("number").isNull());
    QCOMPARE(failure.value("error").toObject().value("text").toString(),
             m_messages.errors.first() + u'.');

    const QJsonObject &silent = objects.at(2);
    QCOMPARE(silent.value("outcome").toString(), QStringLiteral("no-answer"));
    QCOMPARE(silent.value("timeout_ms").toInt(), 200);
    QVERIFY(silent.value("answer").isNull() && silent.value("rtt_ms").isNull());

    window().sbClearClick();
    useMenu(window().UDPMemo->viewport(), 's');
    QCOMPARE(testsupport::readAll(path), QByteArray());
}

QTEST_MAIN(TestWindowWorkbench)
#include "tst_windowworkbench.moc"
