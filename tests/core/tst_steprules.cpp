/*
 * Checks the rules that step a number text, a command text or one digit of a three-character value
 * up or down, and the test for a value that is too short. Each rule has a data function that fills
 * rows and a test function that runs the rule once per row. The step tests go through outcome(),
 * which turns a thrown ConversionError into text, so results and failures share the one expected
 * column. The rows hold text in and text out, so they also pin what happens to leading zeros,
 * blanks and characters that are no digits.
 */
#include "core/errors.h"
#include "core/steprules.h"

#include <QTest>

using core::StepDirection;

// Lets QVariant hold the enum, which QTest::addColumn and QFETCH need for the direction column.
Q_DECLARE_METATYPE(StepDirection)

namespace {

constexpr auto Up = StepDirection::Up;
constexpr auto Down = StepDirection::Down;

QString notAnInteger(const QString &text)
{
    // Written out here and not taken from the core, so a change to the message shows as a failed
    // row.
    return QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text);
}

// Runs a rule and gives its text, or the failure's message after "error: ".
template <typename Rule>
QString outcome(Rule rule)
{
    // Catches ConversionError alone; another exception would escape to Qt Test and not pass for an
    // expected failure.
    try {
        return rule();
    } catch (const core::ConversionError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}

QString error(const QString &text) { return QStringLiteral("error: ") + notAnInteger(text); }

} // namespace

class TestStepRules : public QObject
{
    Q_OBJECT

private slots:
    void gruppe_data();
    void gruppe();
    void befehl_data();
    void befehl();
    void digit_data();
    void digit();
    void valueTooShort_data();
    void valueTooShort();
};

void TestStepRules::gruppe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<StepDirection>("direction");
    QTest::addColumn<QString>("expected");

    // Up from 9 or more gives 0 and down from 0 or less gives 9; otherwise the number moves by
    // one, so 32 goes down to 31.
    QTest::newRow("32 up wraps to 0") << "32" << Up << "0";
    QTest::newRow("32 down counts down") << "32" << Down << "31";
    QTest::newRow("9 up wraps to 0") << "9" << Up << "0";
    QTest::newRow("8 up gives 9") << "8" << Up << "9";
    QTest::newRow("1 down gives 0") << "1" << Down << "0";
    QTest::newRow("0 down wraps to 9") << "0" << Down << "9";
    // The text is converted and written anew: 05 becomes 5, then 6.
    QTest::newRow("05 up drops the leading zero") << "05" << Up << "6";
    QTest::newRow("negative up steps by one") << "-5" << Up << "-4";
    QTest::newRow("negative down wraps to 9") << "-5" << Down << "9";
    QTest::newRow("hex $A up wraps to 0") << "$A" << Up << "0";
    // The limit of a 32-bit signed integer. Stepping before comparing would overflow, so the
    // comparison has to come first.
    QTest::newRow("largest number up, no overflow") << "2147483647" << Up << "0";
    QTest::newRow("smallest number down, no overflow") << "-2147483648" << Down << "9";
    QTest::newRow("letter fails with the text") << "a" << Up << error("a");
    QTest::newRow("trailing blank fails with the text") << "3 " << Down << error("3 ");
}

void TestStepRules::gruppe()
{
    QFETCH(QString, text);
    QFETCH(StepDirection, direction);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] { return core::stepGroup(text, direction); }), expected);
}

void TestStepRules::befehl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<StepDirection>("direction");
    QTest::addColumn<QString>("expected");

    QTest::newRow("3 down gives 2") << "3" << Down << "2";
    QTest::newRow("2 down gives 1") << "2" << Down << "1";
    // Commands wrap between 1 and 9, not 0 and 9: down from 1 or less gives 9, up from 9 or more
    // gives 1.
    QTest::newRow("1 down wraps to 9") << "1" << Down << "9";
    QTest::newRow("9 up wraps to 1") << "9" << Up << "1";
    QTest::newRow("0 up gives 1") << "0" << Up << "1";
    QTest::newRow("0 down wraps to 9") << "0" << Down << "9";
    QTest::newRow("12 up wraps to 1") << "12" << Up << "1";
    QTest::newRow("12 down counts down") << "12" << Down << "11";
    QTest::newRow("negative up steps by one") << "-3" << Up << "-2";
    QTest::newRow("negative down wraps to 9") << "-3" << Down << "9";
    QTest::newRow("largest number up, no overflow") << "2147483647" << Up << "1";
    QTest::newRow("smallest number down, no overflow") << "-2147483648" << Down << "9";
    QTest::newRow("empty fails with nothing between the apostrophes") << "" << Up << error("");
    QTest::newRow("letter fails with the whole text") << "3a" << Down << error("3a");
}

void TestStepRules::befehl()
{
    QFETCH(QString, text);
    QFETCH(StepDirection, direction);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] { return core::stepCommand(text, direction); }), expected);
}

void TestStepRules::digit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<StepDirection>("direction");
    QTest::addColumn<QString>("expected");

    // the value buttons WP1..WP3 and WM1..WM3 on 090
    QTest::newRow("090 WP1") << "090" << 1 << Up << "190";
    // No carry into the neighbour: 090 becomes 000, not 100.
    QTest::newRow("090 WP2 wraps 9 to 0") << "090" << 2 << Up << "000";
    QTest::newRow("090 WP3") << "090" << 3 << Up << "091";
    QTest::newRow("090 WM1 wraps 0 to 9") << "090" << 1 << Down << "990";
    QTest::newRow("090 WM2") << "090" << 2 << Down << "080";
    QTest::newRow("090 WM3 wraps 0 to 9") << "090" << 3 << Down << "099";
    // the module buttons on 900
    QTest::newRow("900 MP1 wraps 9 to 0") << "900" << 1 << Up << "000";
    QTest::newRow("900 MM1") << "900" << 1 << Down << "800";
    QTest::newRow("900 MP3") << "900" << 3 << Up << "901";
    QTest::newRow("900 MM2 wraps 0 to 9") << "900" << 2 << Down << "990";
    QTest::newRow("900 MM3 wraps 0 to 9") << "900" << 3 << Down << "909";
    QTest::newRow("12345 MP1 keeps three characters") << "12345" << 1 << Up << "223";
    // the other characters are copied as they stand
    QTest::newRow("0a0 WP1 keeps the letter") << "0a0" << 1 << Up << "1a0";
    QTest::newRow("0a0 WP3 keeps the letter") << "0a0" << 3 << Up << "0a1";
    QTest::newRow("0a0 WP2 fails with the letter") << "0a0" << 2 << Up << error("a");
    QTest::newRow("blank at the position fails") << " 90" << 1 << Up << error(" ");
    QTest::newRow("sign at the position fails") << "-90" << 1 << Down << error("-");
    // QChar::isDigit() accepts this character, so the rule has to test for 0 to 9 itself.
    QTest::newRow("Arabic-Indic digit is no digit") << u"0\u06630"_qs << 2 << Up
                                                    << error(u"\u0663"_qs);
    // The emoji takes two UTF-16 units. Position 2 is the 9 only if characters are counted, and
    // the result keeps both units.
    QTest::newRow("character outside the BMP counts as one")
        << u"\U0001F600" "90"_qs << 2 << Up << u"\U0001F600" "00"_qs;
    // texts shorter than three characters: the missing character fails
    QTest::newRow("empty text fails with the empty character") << "" << 1 << Up << error("");
    QTest::newRow("two characters, third position") << "09" << 3 << Up << error("");
    // Position 1 holds a good digit, yet the result needs three characters, so the missing third
    // one fails with the empty text.
    QTest::newRow("two characters, first position") << "09" << 1 << Up << error("");
    // The character at the position is tested before the missing ones: the message names a, not
    // the empty text.
    QTest::newRow("short text, non-digit at the position fails with it")
        << "a" << 1 << Up << error("a");
}

void TestStepRules::digit()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(StepDirection, direction);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] { return core::stepDigit(text, position, direction); }), expected);
}

void TestStepRules::valueTooShort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tooShort");

    QTest::newRow("empty") << "" << true;
    QTest::newRow("two digits") << "09" << true;
    QTest::newRow("three digits") << "090" << false;
    QTest::newRow("three letters pass") << "abc" << false;
    QTest::newRow("four characters pass") << "0900" << false;
    // Four UTF-16 units, but two characters, so the size() of the string is not the measure.
    QTest::newRow("two characters outside the BMP") << u"\U0001F600\U0001F600"_qs << true;
}

void TestStepRules::valueTooShort()
{
    QFETCH(QString, text);
    QFETCH(bool, tooShort);
    QCOMPARE(core::valueTooShort(text), tooShort);
}

QTEST_GUILESS_MAIN(TestStepRules)
#include "tst_steprules.moc"
