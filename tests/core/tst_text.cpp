#include "core/errors.h"
#include "core/text.h"

#include <QTest>

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void textToInteger_data();
    void textToInteger();
    void plainDecimal();
    void toWindows1252_data();
    void toWindows1252();
    void fromWindows1252();
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();
};

void TestText::textToInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<int>("value");

    auto ok = [](const char *name, const QString &text, int value) {
        QTest::newRow(name) << text << true << value;
    };
    auto fails = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << false << 0;
    };

    ok("single digit", "7", 7);
    ok("zero", "0", 0);
    ok("leading blanks skipped", "   42", 42);
    ok("leading zeros", "08090", 8090);
    ok("plus sign", "+5", 5);
    ok("minus sign", "-5", -5);
    ok("minus zero", "-0", 0);
    ok("largest", "2147483647", 2147483647);
    ok("smallest", "-2147483648", -2147483647 - 1);
    ok("hex $", "$1F", 31);
    ok("hex x", "x1f", 31);
    ok("hex X", "X1F", 31);
    ok("hex 0x", "0x1A", 26);
    ok("hex 0X", "0X1a", 26);
    ok("hex after blanks", "  $10", 16);
    ok("hex 7FFFFFFF is the largest", "$7FFFFFFF", 2147483647);
    ok("hex 8 digits from 8 up are negative", "$80000000", -2147483647 - 1);
    ok("hex FFFFFFFF is -1", "$FFFFFFFF", -1);
    ok("hex leading zeros are not significant", "$000000001", 1);
    ok("hex leading zeros before eight digits", "0x00FFFFFFFF", -1);

    fails("empty", "");
    fails("blanks only", "   ");
    fails("trailing blank", "8090 ");
    fails("tab is not skipped", "\t1");
    fails("blank between sign and digits", "- 5");
    fails("two signs", "+-5");
    fails("sign alone", "-");
    fails("plus alone", "+");
    fails("one above the largest", "2147483648");
    fails("one below the smallest", "-2147483649");
    fails("far too many digits", "99999999999999999999");
    fails("hex prefix $ alone", "$");
    fails("hex prefix x alone", "x");
    fails("hex prefix 0x alone", "0x");
    fails("hex with minus", "-$1");
    fails("hex with sign after the prefix", "$-1");
    fails("hex nine significant digits", "$100000000");
    fails("hex non-hex digit", "$1G");
    fails("hex blank after the prefix", "$ 1");
    fails("hex two prefixes", "0x$1");
    fails("zeros before x", "00x1");
    fails("letter", "a");
    fails("decimal point", "1.0");
    fails("exponent", "1e3");
    fails("grouping", "1,000");
    fails("Arabic-Indic digit", u"\u0663"_qs);
    fails("fullwidth digit", u"\uFF11"_qs);
    fails("superscript two", u"\u00B2"_qs);
}

void TestText::textToInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(int, value);

    try {
        const qint32 result = core::TextToInteger(text);
        QVERIFY2(converts, qPrintable(QStringLiteral("converted to %1").arg(result)));
        QCOMPARE(result, value);
    } catch (const core::ConversionError &e) {
        QVERIFY2(!converts, qPrintable(e.message()));
        QCOMPARE(e.message(), QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
    }
}

void TestText::plainDecimal()
{
    QCOMPARE(core::plainDecimal(8090), QStringLiteral("8090"));
    QCOMPARE(core::plainDecimal(-1), QStringLiteral("-1"));
    QCOMPARE(core::plainDecimal(0), QStringLiteral("0"));
    QCOMPARE(core::plainDecimal(-2147483648LL), QStringLiteral("-2147483648"));
}

void TestText::toWindows1252_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::addColumn<uint>("outside");  // the first character the set cannot hold, 0: none

    QTest::newRow("ASCII") << "332900090" << QByteArray("332900090") << 0u;
    QTest::newRow("a question mark is a character of the set") << "a?" << QByteArray("a?") << 0u;
    QTest::newRow("umlaut a") << u"ä"_qs << QByteArray("\xE4") << 0u;
    QTest::newRow("sharp s and y diaeresis") << u"ßÿ"_qs << QByteArray("\xDF\xFF") << 0u;
    QTest::newRow("no-break space") << u"\u00A0"_qs << QByteArray("\xA0") << 0u;
    QTest::newRow("euro sign") << u"€"_qs << QByteArray("\x80") << 0u;
    QTest::newRow("low quote, ellipsis, capital Y diaeresis")
        << u"„…Ÿ"_qs << QByteArray("\x84\x85\x9F") << 0u;
    QTest::newRow("the five undefined bytes")
        << u"\u0081\u008D\u008F\u0090\u009D"_qs << QByteArray("\x81\x8D\x8F\x90\x9D") << 0u;
    QTest::newRow("C1 control 0x80 is no character of the set") << u"\u0080"_qs << QByteArray("?")
                                                                 << 0x80u;
    QTest::newRow("Greek omega") << u"aΩbΩ"_qs << QByteArray("a?b?") << 0x3A9u;
    QTest::newRow("character outside the BMP is one ?") << u"1\U0001F600" "2"_qs
                                                        << QByteArray("1?2") << 0x1F600u;
    QTest::newRow("lone surrogate") << QString(QChar(0xDC00)) << QByteArray("?") << 0xDC00u;
    QTest::newRow("lone high surrogate before a letter")
        << QString(QChar(0xD800)) + u'a' << QByteArray("?a") << 0xD800u;
    QTest::newRow("zero byte kept") << QString(QChar(0)) << QByteArray(1, '\0') << 0u;
}

void TestText::toWindows1252()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(uint, outside);
    QCOMPARE(core::toWindows1252(text), bytes);
    QCOMPARE(uint(core::firstCharacterOutsideWindows1252(text).value_or(0)), outside);
    // In parts (the datagram's four fields), cut anywhere: a pair cut in two is still one "?".
    for (qsizetype at = 0; at <= text.size(); ++at) {
        const QStringView whole(text);
        QCOMPARE(core::joinedToWindows1252({whole.first(at), QStringView(), whole.sliced(at)}), bytes);
    }
}

void TestText::fromWindows1252()
{
    QCOMPARE(core::fromWindows1252("\xE4"), u"ä"_qs);
    QCOMPARE(core::fromWindows1252("\x80\x81\x9F"), u"€\u0081Ÿ"_qs);
    // every byte reads as one character and writes back as the same byte
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = core::fromWindows1252(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(core::toWindows1252(text), all);
}

void TestText::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter: full stop added") << "Package-Größe zu hoch" << "Package-Größe zu hoch.";
    QTest::newRow("digit: full stop added") << "UDP Empfangsfehler = 0" << "UDP Empfangsfehler = 0.";
    QTest::newRow("umlaut: full stop added") << u"zu groß"_qs << u"zu groß."_qs;
    QTest::newRow("conversion message: full stop added")
        << "'8090 ' ist kein gültiger Integerwert" << "'8090 ' ist kein gültiger Integerwert.";
    QTest::newRow("apostrophe") << "'x'" << "'x'";
    QTest::newRow("colon") << "Fehler:" << "Fehler:.";
    QTest::newRow("question mark") << "Wer?" << "Wer?.";
    QTest::newRow("full stop itself") << "Gesendet." << "Gesendet.";
    QTest::newRow("comma") << "eins," << "eins,";
    QTest::newRow("minus") << "eins-" << "eins-";
    QTest::newRow("closing parenthesis") << "(eins)" << "(eins)";
    QTest::newRow("exclamation mark") << "Achtung!" << "Achtung!";
    QTest::newRow("blank") << "eins " << "eins ";
    QTest::newRow("line break") << "Socket-Fehler # 10051\r\n" << "Socket-Fehler # 10051\r\n";
    QTest::newRow("empty") << "" << "";
}

void TestText::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(core::errorBoxText(message), shown);
}

void TestText::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("upper case with extension") << "/usr/bin/UDPCONSOLE.EXE" << "Udpconsole";
    QTest::newRow("cut at the first dot") << "a.b.c" << "a";
    QTest::newRow("dots in the folders do not count") << "/opt/v1.2/bin.d/UdpConsole.bin"
                                                     << "Udpconsole";
    QTest::newRow("first character kept as it is") << "/usr/bin/udpConsole" << "udpconsole";
    QTest::newRow("one character") << "/x" << "x";
}

void TestText::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(core::applicationTitle(path), title);
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
