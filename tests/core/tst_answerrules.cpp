#include "core/answerrules.h"

#include <QTest>

#include <cmath>

using core::AnswerRule;
using core::Decimal;
using core::PatternProblem;
using core::PatternUse;

namespace {

// A rule of the given texts; a null text leaves its part out. The patterns must compile.
AnswerRule rule(const QString &read, const QString &expect, const QString &factor)
{
    AnswerRule r;
    PatternProblem problem;
    if (!read.isNull())
        r.read = core::compileAnswerPattern(read, PatternUse::Value, &problem);
    if (!expect.isNull())
        r.expect = core::compileAnswerPattern(expect, PatternUse::Match, &problem);
    if (!factor.isNull())
        r.factor = Decimal::read(factor);
    return r;
}

const QString kTemperature = QStringLiteral("^OK (-?[0-9]+(?:[.,][0-9]+)?)$");

} // namespace

class TestAnswerRules : public QObject
{
    Q_OBJECT

private slots:
    void decimals_data();
    void decimals();
    void judge_data();
    void judge();
    void patterns_data();
    void patterns();
};

void TestAnswerRules::decimals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("factor");  // null: none
    QTest::addColumn<QString>("written"); // null: not a number

    const QString none;
    QTest::newRow("whole number") << "215" << none << "215";
    QTest::newRow("decimal point") << "21.5" << none << "21.5";
    QTest::newRow("decimal comma") << "21,5" << none << "21.5";
    QTest::newRow("plus sign") << "+7" << none << "7";
    QTest::newRow("minus sign") << "-0,50" << none << "-0.5";
    QTest::newRow("minus zero is zero") << "-0.00" << none << "0";
    QTest::newRow("leading and trailing zeros say nothing") << "007.100" << none << "7.1";
    QTest::newRow("small") << "0.05" << none << "0.05";
    QTest::newRow("215 times 0.1, not 21.500000000000004") << "215" << "0.1" << "21.5";
    QTest::newRow("0.1 times 3, not 0.30000000000000004") << "3" << "0.1" << "0.3";
    QTest::newRow("factor with a comma") << "1234" << "0,01" << "12.34";
    QTest::newRow("decimals of both, trailing zeros dropped") << "2.50" << "0.2" << "0.5";
    QTest::newRow("a negative factor") << "3.5" << "-2" << "-7";
    QTest::newRow("two negatives") << "-3" << "-0.5" << "1.5";
    QTest::newRow("factor 0") << "-12" << "0" << "0";
    QTest::newRow("more digits than a double holds, exact")
        << "123456789012345678901234567890" << "10" << "1234567890123456789012345678900";
    QTest::newRow("a factor below one, no exponent") << "1" << "0.000001" << "0.000001";

    QTest::newRow("empty") << "" << none << none;
    QTest::newRow("a sign alone") << "-" << none << none;
    QTest::newRow("no digit before the mark") << ".5" << none << none;
    QTest::newRow("no digit after the mark") << "21." << none << none;
    QTest::newRow("two marks") << "1.2.3" << none << none;
    QTest::newRow("exponent") << "1e3" << none << none;
    QTest::newRow("a blank before") << " 5" << none << none;
    QTest::newRow("a blank after") << "5 " << none << none;
    QTest::newRow("digit groups") << "1 000" << none << none;
    QTest::newRow("digits of another script") << u"\u0661\u0662"_qs << none << none;
    QTest::newRow("hexadecimal") << "0x1F" << none << none;
}

void TestAnswerRules::decimals()
{
    QFETCH(QString, text);
    QFETCH(QString, factor);
    QFETCH(QString, written);
    const std::optional<Decimal> read = Decimal::read(text);
    QCOMPARE(read.has_value(), !written.isNull());
    if (!read)
        return;
    const Decimal value = factor.isNull() ? *read : *read * *Decimal::read(factor);
    QCOMPARE(value.text(), written);
    QCOMPARE(value.toDouble(), written.toDouble());
}

void TestAnswerRules::judge_data()
{
    QTest::addColumn<QString>("read");     // Lesen; null: none
    QTest::addColumn<QString>("expect");   // Erwartet; null: none
    QTest::addColumn<QString>("factor");   // Faktor; null: none
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("value");    // null: none

    const QString none;
    QTest::newRow("a temperature") << kTemperature << none << none << QByteArray("OK 21.5") << true
                                   << "21.5";
    QTest::newRow("with a decimal comma") << kTemperature << none << none << QByteArray("OK -3,25")
                                          << true << "-3.25";
    QTest::newRow("times Faktor") << kTemperature << none << "0.1" << QByteArray("OK 215") << true
                                  << "21.5";
    QTest::newRow("one CR LF at the end is left off")
        << kTemperature << none << none << QByteArray("OK 21.5\r\n") << true << "21.5";
    QTest::newRow("one line end only: a second stays")
        << kTemperature << none << none << QByteArray("OK 21.5\r\n\r\n") << false << none;
    QTest::newRow("a zero byte ends the text, as in the log")
        << kTemperature << none << none << QByteArray("OK 7\0junk", 9) << true << "7";
    QTest::newRow("Windows-1252: the byte B0 is a degree sign")
        << u"^([0-9]+)°C$"_qs << none << none << QByteArray("21\xB0" "C") << true << "21";
    QTest::newRow("not escaped: a control character is itself")
        << "^([0-9]+)\\t" << none << none << QByteArray("5\tmehr") << true << "5";
    QTest::newRow("a group named value wins")
        << "(?<unit>[A-Z]+) (?<value>[0-9]+)" << none << none << QByteArray("T 42") << true << "42";
    QTest::newRow("matched anywhere unless anchored")
        << "([0-9]+)" << none << none << QByteArray("ERR 17") << true << "17";
    QTest::newRow("no match: unexpected") << kTemperature << none << none << QByteArray("ERR 17")
                                          << false << none;
    QTest::newRow("the group is no number: unexpected")
        << "^OK (.*)$" << none << none << QByteArray("OK 21.5 C") << false << none;
    QTest::newRow("the group takes no part: unexpected")
        << "^OK(?: ([0-9]+))?$" << none << none << QByteArray("OK") << false << none;
    QTest::newRow("Erwartet alone, matched: no value")
        << none << "^OK$" << none << QByteArray("OK\n") << true << none;
    QTest::newRow("Erwartet alone, not matched")
        << none << "^OK$" << none << QByteArray("ERR 17") << false << none;
    QTest::newRow(". takes a line break too")
        << none << "^OK.Rest$" << none << QByteArray("OK\nRest") << true << none;
    QTest::newRow("Lesen reads, Erwartet not matched: unexpected, no value")
        << "([0-9]+)" << "^OK" << none << QByteArray("ERR 17") << false << none;
    QTest::newRow("both matched") << kTemperature << "^OK" << none << QByteArray("OK 4") << true
                                  << "4";
    QTest::newRow("no rule: nothing to judge") << none << none << none << QByteArray("ERR 17")
                                               << true << none;
}

void TestAnswerRules::judge()
{
    QFETCH(QString, read);
    QFETCH(QString, expect);
    QFETCH(QString, factor);
    QFETCH(QByteArray, answer);
    QFETCH(bool, expected);
    QFETCH(QString, value);
    AnswerRule r = rule(read, expect, factor);
    r.unit = u"°C"_qs;
    QCOMPARE(r.judges(), !read.isNull() || !expect.isNull());
    const core::Judgement j = core::judge(r, answer);
    QCOMPARE(j.expected, expected);
    QCOMPARE(j.unit, u"°C"_qs);
    QCOMPARE(j.value.has_value(), !value.isNull());
    if (j.value) {
        QCOMPARE(j.value->text, value);
        QCOMPARE(j.value->number, value.toDouble());
    }
}

void TestAnswerRules::patterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("forValue");
    QTest::addColumn<int>("problem");     // -1 none, else PatternProblem::Kind
    QTest::addColumn<int>("valueGroup");  // with a value; or the offset of the problem

    const int none = -1;
    const int invalid = int(PatternProblem::Kind::Invalid);
    const int noGroup = int(PatternProblem::Kind::NoGroup);
    QTest::newRow("Erwartet: no group needed") << "^OK$" << false << none << 0;
    QTest::newRow("Lesen: the first group") << "^(a)(b)$" << true << none << 1;
    QTest::newRow("Lesen: the group named value") << "^(a)(?<value>b)$" << true << none << 2;
    QTest::newRow("Lesen: a group that only groups is none") << "^(?:ab)+$" << true << noGroup << 0;
    QTest::newRow("Lesen: no group") << "^OK [0-9]+$" << true << noGroup << 0;
    QTest::newRow("does not compile: the place, counted from 1") << "^OK (" << false << invalid << 6;
    QTest::newRow("does not compile, for a value too") << "[0-9" << true << invalid << 5;
}

void TestAnswerRules::patterns()
{
    QFETCH(QString, pattern);
    QFETCH(bool, forValue);
    QFETCH(int, problem);
    QFETCH(int, valueGroup);
    PatternProblem why;
    const std::optional<core::AnswerPattern> p =
        core::compileAnswerPattern(pattern, forValue ? PatternUse::Value : PatternUse::Match, &why);
    QCOMPARE(p.has_value(), problem < 0);
    if (p) {
        QCOMPARE(p->text, pattern);
        QCOMPARE(p->valueGroup, valueGroup);
        return;
    }
    QCOMPARE(int(why.kind), problem);
    if (why.kind == PatternProblem::Kind::Invalid) {
        QCOMPARE(why.offset, valueGroup);
        QVERIFY2(!why.reason.isEmpty(), "the expression's own reason");
    }
}

QTEST_GUILESS_MAIN(TestAnswerRules)
#include "tst_answerrules.moc"
