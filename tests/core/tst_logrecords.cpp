// What the window's log keeps beside its lines: the times and round trips it can show, and the
// exchanges as records, packed, bounded and given back as udpcmd's JSON lines.

#include "core/exchangejournal.h"
#include "core/isotime.h"
#include "core/logline.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <ctime>

using core::ExchangeRecord;

// Lets a test table column hold whole records and QFETCH take them out again.
Q_DECLARE_METATYPE(ExchangeRecord)

class TestLogRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void timePrefixIsLocalTimeToTheMillisecond();
    void roundTrip_data();
    void roundTrip();
    void isoTimeUtc_data();
    void isoTimeUtc();
    void shownLine_data();
    void shownLine();
    void recordComesBackAsItWent_data();
    void recordComesBackAsItWent();
    void journalDropsOldestAndSaysSo();
};

void TestLogRecords::initTestCase()
{
    // A zone with a half-hour offset: a prefix made from UTC, or from whole hours, shows.
    qputenv("TZ", "Asia/Kolkata");
    // Makes the C library read the changed TZ now. The zone stays in force for the later tests,
    // and shownLine relies on it for its 15:50:30.456.
    tzset();
}

// 2026-01-02 10:20:30.456 UTC is 15:50:30.456 in Kolkata (+05:30).
void TestLogRecords::timePrefixIsLocalTimeToTheMillisecond()
{
    // The fraction is 456.789 ms, so .456 shows that the prefix cuts and does not round.
    const qint64 ns = 1767349230LL * 1000000000 + 456789000;
    QCOMPARE(core::timePrefix(ns), QStringLiteral("15:50:30.456 "));
    // Takes the fraction off and adds 7 ms, which must be padded to three digits.
    QCOMPARE(core::timePrefix(ns - 456789000 + 7000000), QStringLiteral("15:50:30.007 "));
}

// The suffix rounds to tenths of a millisecond, 100000 ns each, with halves going up, and uses a
// decimal comma. 9960000 ns is 99.6 tenths, rounded to 100, so the carry must reach the whole part
// and give 10,0.
void TestLogRecords::roundTrip_data()
{
    QTest::addColumn<qint64>("ns");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("12.3 ms") << qint64(12300000) << " (12,3 ms)";
    QTest::newRow("under a tenth, rounded down") << qint64(49999) << " (0,0 ms)";
    QTest::newRow("half a tenth, rounded up") << qint64(50000) << " (0,1 ms)";
    QTest::newRow("9.96 ms carries into the whole") << qint64(9960000) << " (10,0 ms)";
    QTest::newRow("long, no grouping") << qint64(12345678900) << " (12345,7 ms)";
}

void TestLogRecords::roundTrip()
{
    QFETCH(qint64, ns);
    QFETCH(QString, suffix);
    QCOMPARE(core::roundTripSuffix(ns), suffix);
}

void TestLogRecords::isoTimeUtc_data()
{
    QTest::addColumn<qint64>("realNs");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("the epoch") << qint64(0) << QByteArray("1970-01-01T00:00:00.000Z");
    QTest::newRow("milliseconds, cut, not rounded")
        << qint64(1798171888123456789) << QByteArray("2026-12-25T04:11:28.123Z");
    // Same second as the row above but other milliseconds. Rounding .999999999 would move on to
    // second 29.
    QTest::newRow("the same second again") << qint64(1798171888999999999) << QByteArray("2026-12-25T04:11:28.999Z");
    // This row and the next are one nanosecond apart, on either side of midnight before 29
    // February 2000.
    QTest::newRow("the last of a day, then a leap day")
        << qint64(951782399999999999) << QByteArray("2000-02-28T23:59:59.999Z");
    QTest::newRow("a leap day") << qint64(951782400000000000) << QByteArray("2000-02-29T00:00:00.000Z");
}

void TestLogRecords::isoTimeUtc()
{
    QFETCH(qint64, realNs);
    QFETCH(QByteArray, text);
    // UTC whatever the machine's zone.
    const QByteArray zone = qgetenv("TZ");
    // With a zone that is 5:30 ahead, any use of local time would show in the result.
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    const QByteArray got = core::isoTimeUtc(realNs);
    // A variable that was unset is removed again, since an empty TZ is not the same as none. The
    // zone is restored before the comparison because a failing QCOMPARE returns at once and would
    // leave it changed.
    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    tzset();
    QCOMPARE(got, text);
}

void TestLogRecords::shownLine_data()
{
    // The kind travels as an int and is cast back to LogLine::Kind in the test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("withValue");  // its entry's rule read -21.5 °C from it
    QTest::addColumn<bool>("times");
    QTest::addColumn<QString>("shown");
    const auto send = int(core::LogLine::Kind::Send);
    const auto answer = int(core::LogLine::Kind::Answer);
    const auto none = int(core::LogLine::Kind::NoAnswer);
    QTest::newRow("send line, times off") << send << false << false << "TEXT";
    QTest::newRow("answer line, times off: no round trip") << answer << false << false << "TEXT";
    QTest::newRow("send line, times on") << send << false << true << "15:50:30.456 TEXT";
    QTest::newRow("answer line, times on") << answer << false << true
                                           << "15:50:30.456 TEXT (1,5 ms)";
    // The value goes between the text and the round trip, its decimal point turned into a comma.
    QTest::newRow("answer line with a value, times on")
        << answer << true << true << "15:50:30.456 TEXT = -21,5 °C (1,5 ms)";
    QTest::newRow("answer line with a value, times off: as it came") << answer << true << false
                                                                      << "TEXT";
    QTest::newRow("no-answer line, times on: no round trip") << none << false << true
                                                             << "15:50:30.456 TEXT";
}

void TestLogRecords::shownLine()
{
    QFETCH(int, kind);
    QFETCH(bool, withValue);
    QFETCH(bool, times);
    QFETCH(QString, shown);
    core::LogLine line;
    line.kind = core::LogLine::Kind(kind);
    line.text = QStringLiteral("TEXT");
    line.atNs = 1767349230LL * 1000000000 + 456789000;
    // Set for every kind, 1.5 ms, so the send and no-answer rows show that the round trip is left
    // out there and not merely absent.
    line.roundTripNs = 1500000;
    if (withValue) {
        line.value = QStringLiteral("-21.5");
        line.unit = QStringLiteral("°C");
    }
    QCOMPARE(core::shownLine(line, times), shown);
}

void TestLogRecords::recordComesBackAsItWent_data()
{
    QTest::addColumn<ExchangeRecord>("record");
    ExchangeRecord answer;
    answer.host = QStringLiteral("127.0.0.1");
    answer.port = QStringLiteral("40001");
    answer.address = 0x7F000001;
    answer.sent = QByteArray("332900090");
    answer.departureNs = 1767349230LL * 1000000000 + 456789123;
    answer.outcome = ExchangeRecord::Outcome::Answer;
    // The literal is split after \xB0 because C is a hex digit and would join the escape. The
    // length 8 is needed to keep the zero byte and the x after it.
    answer.answer = QByteArray("21,5\xB0" "C\0x", 8);  // Windows-1252, a zero byte in it
    answer.timeoutMs = 10000;
    answer.attempts = 1;
    // The rows built from this record keep this value, and the test expects it as 0.412 ms in each
    // of them.
    answer.roundTripNs = 412345;
    QTest::newRow("answer") << answer;

    ExchangeRecord batch = answer;
    // Line and round are unset in the first row and set here, which covers both forms of the JSON
    // line: without these keys and with them.
    batch.line = 17;
    batch.round = 3;
    batch.name = QStringLiteral("Wärmepumpe Keller");
    batch.attempts = 3;
    QTest::newRow("answer of a batch line in a round, with a name") << batch;

    ExchangeRecord read = answer;
    read.answer = "OK 215";
    read.value = QStringLiteral("-21.5");
    read.unit = QStringLiteral("°C");
    QTest::newRow("a value read, with its unit") << read;

    ExchangeRecord unexpected = answer;
    unexpected.outcome = ExchangeRecord::Outcome::Unexpected;
    unexpected.answer = "ERR 17";
    unexpected.unit = QStringLiteral("°C");
    QTest::newRow("unexpected: the answer kept, no value, the unit") << unexpected;

    ExchangeRecord silent;
    silent.host = QStringLiteral("localhost");
    silent.port = QStringLiteral("08090");
    silent.address = 0x7F000001;
    // Set to an empty value, as is the name below, whereas the bad port row sets neither. Together
    // the rows cover empty and unset.
    silent.sent = QByteArray("");
    silent.departureNs = 5;
    silent.timeoutMs = 200;
    silent.attempts = 2;
    silent.name = QStringLiteral("");
    QTest::newRow("no answer, empty datagram, empty name") << silent;

    ExchangeRecord refused;
    refused.host = QStringLiteral("gibt.es.nicht");
    refused.port = QStringLiteral("8090");
    refused.sent = QByteArray("332900090");
    refused.outcome = ExchangeRecord::Outcome::Failure;
    // The line break inside the text must be escaped in the JSON, or the record would spread over
    // two lines.
    refused.failure = {11001, QStringLiteral("Socket-Fehler # 11001\r\nHost nicht gefunden.")};
    refused.timeoutMs = 10000;
    QTest::newRow("failure with a number, nothing resolved or sent") << refused;

    ExchangeRecord badPort;
    badPort.host = QStringLiteral("127.0.0.1");
    // The port is kept as text, so one that is not a number can still be recorded.
    badPort.port = QStringLiteral("80 90");
    badPort.outcome = ExchangeRecord::Outcome::Failure;
    badPort.failure = {std::nullopt, QStringLiteral("'80 90' ist kein gültiger Integerwert")};
    QTest::newRow("failure without a number, no datagram") << badPort;
}

// Each record goes through the packing with others before and after it (departures are kept
// as differences) and gives the same JSON line; the line has udpcmd's keys in udpcmd's order.
void TestLogRecords::recordComesBackAsItWent()
{
    QFETCH(ExchangeRecord, record);
    ExchangeRecord before;
    before.host = QStringLiteral("x");
    before.departureNs = 9000000000000000000LL;  // a later one before it: a negative difference
    core::ExchangeJournal journal;
    journal.add(before);
    journal.add(record);
    journal.add(before);
    QList<QByteArray> lines;
    // Compares JSON lines rather than records: whatever the packing loses that the output shows
    // makes the lines differ. The record added last checks that the departures still add up after
    // a jump down and back up.
    journal.forEach([&](const ExchangeRecord &r) { lines.append(core::exchangeJsonLine(r)); });
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(1), core::exchangeJsonLine(record));
    QCOMPARE(lines.at(2), core::exchangeJsonLine(before));

    const QByteArray line = lines.at(1);
    QVERIFY(line.endsWith('\n') && line.count('\n') == 1);
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QStringList keys;
    // The order is read from the raw text because QJsonObject sorts its keys. A piece counts as a
    // key only if it starts with a brace or a quote, so the comma inside "21,5" yields a piece
    // that is passed over.
    for (const QString &key : QString::fromUtf8(line).split(u',')) {
        if (key.startsWith(u'{') || key.startsWith(u'"'))
            keys.append(key.section(u'"', 1, 1));
    }
    QStringList expected;
    if (record.round)
        expected << "round";
    if (record.line)
        expected << "line";
    // These keys are present whatever the outcome; a value or unit that does not apply is null,
    // not left out.
    expected << "host" << "port" << "address" << "name" << "sent" << "time" << "outcome"
             << "answer" << "answer_hex" << "value" << "unit" << "error" << "timeout_ms"
             << "attempts" << "rtt_ms";
    // the error object's own keys follow "error"
    keys.removeAll(QStringLiteral("number"));
    keys.removeAll(QStringLiteral("text"));
    QCOMPARE(keys, expected);
    QCOMPARE(o.value("host").toString(), record.host);
    QCOMPARE(o.value("value").isNull(), !record.value);
    if (record.value)
        QCOMPARE(o.value("value").toDouble(), record.value->toDouble());
    QCOMPARE(o.value("unit").isNull(), record.unit.isEmpty());
    if (record.answered()) {
        // The hex form holds the exact bytes, including the zero byte and \xB0.
        QCOMPARE(o.value("answer_hex").toString(), QString::fromLatin1(record.answer.toHex()));
        QCOMPARE(o.value("rtt_ms").toDouble(), 0.412);  // to the microsecond
    }
}

void TestLogRecords::journalDropsOldestAndSaysSo()
{
    core::ExchangeJournal journal(32);
    // Numbering the records by line shows later which ones were kept.
    for (int i = 1; i <= 100; ++i) {
        ExchangeRecord r;
        r.line = i;
        journal.add(r);
        QVERIFY(journal.size() <= 32);
    }
    // Each record is either still held or counted as dropped, none is lost silently.
    QCOMPARE(journal.size() + journal.dropped(), 100);
    QVERIFY2(journal.size() >= 30, "dropping in blocks keeps most of the records");
    const QList<QByteArray> lines = journal.jsonLines().split('\n');
    QCOMPARE(lines.first(), QByteArray("{\"dropped\":%1}").replace("%1", QByteArray::number(journal.dropped())));
    QVERIFY(lines.at(1).startsWith(
        "{\"line\":" + QByteArray::number(journal.dropped() + 1) + ","));
    // The closing newline leaves an empty last part after the split, so the newest record is the
    // one before it.
    QVERIFY(lines.at(lines.size() - 2).startsWith("{\"line\":100,"));

    // Clearing also resets the dropped count, otherwise the line reporting it would remain.
    journal.clear();
    QCOMPARE(journal.jsonLines(), QByteArray());
}

QTEST_GUILESS_MAIN(TestLogRecords)
#include "tst_logrecords.moc"
