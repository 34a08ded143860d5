// udpmodule's rules in-process: the grammar as a table (each keyword, quoting, each fault with
// its line), what a module decides for a run of datagrams, which modules a command line and a
// rules file start together, and what a module beyond loopback may send.

#include "udpmodule/options.h"
#include "udpmodule/responder.h"
#include "udpmodule/rules.h"
#include "udpmodule/sendbudget.h"
#include "core/text.h"
#include "core/words.h"

#include <QTest>

using namespace udpmodule;

namespace {

QString shown(const Template &t)
{
    Store store;
    for (const QString &key : t.keys())
        store.insert(key, QStringLiteral("[%1]").arg(key));
    return t.render(QStringLiteral("D"), nullptr, store);
}

// The parts of a rule that are set, in a fixed order.
QString describe(const Rule &r)
{
    QStringList d;
    d << (r.isRegex ? QStringLiteral("re:") + r.pattern.mid(3) : QStringLiteral("glob:") + r.pattern);
    if (r.answer)
        d << QStringLiteral("answer=") + shown(*r.answer);
    if (r.hex)
        d << QStringLiteral("hex=") + QString::fromLatin1(r.hex->toHex());
    if (r.size)
        d << QStringLiteral("size=%1").arg(*r.size);
    if (r.delayMaxMs > 0)
        d << QStringLiteral("delay=%1-%2").arg(r.delayMinMs).arg(r.delayMaxMs);
    if (r.dropPercent)
        d << QStringLiteral("drop=%1").arg(*r.dropPercent);
    if (r.skip > 0)
        d << QStringLiteral("skip=%1").arg(r.skip);
    if (r.silent)
        d << QStringLiteral("silent");
    if (r.repeat != 1)
        d << QStringLiteral("repeat=%1").arg(r.repeat);
    if (r.fromPort)
        d << QStringLiteral("from-port=%1").arg(*r.fromPort);
    for (const auto &[key, value] : r.stores)
        d << QStringLiteral("store %1=%2").arg(key, shown(value));
    return d.join(u' ');
}

QString faultsText(const QList<Fault> &faults)
{
    QStringList lines;
    for (const Fault &f : faults)
        lines << QStringLiteral("%1: %2").arg(f.line).arg(f.what);
    return lines.join(u'\n');
}

// What a module did with one datagram, as a short text.
QString outcome(const Decision &d)
{
    switch (d.kind) {
    case Decision::Kind::NoRule: return QStringLiteral("none");
    case Decision::Kind::Silent: return QStringLiteral("silent");
    case Decision::Kind::Skipped: return QStringLiteral("skip");
    case Decision::Kind::Dropped: return QStringLiteral("drop");
    case Decision::Kind::Answer: {
        QString text = QStringLiteral("answer:") + core::escapeControls(core::fromWindows1252(d.answer));
        if (d.delayMs > 0)
            text += QStringLiteral("@%1").arg(d.delayMs);
        return text;
    }
    }
    return {};
}

Responder responderFor(const QByteArray &rules, quint64 seed = 1)
{
    const RulesFile file = parseRulesFile(rules);
    if (!file.faults.isEmpty())
        qFatal("rules with faults: %s", qPrintable(faultsText(file.faults)));
    return Responder(file.rules, seed, 0);
}

QString plan(const QStringList &arguments, const std::optional<QByteArray> &rules)
{
    try {
        QList<Fault> faults;
        const Plan p = makePlan(parseOptions(arguments), rules, &faults);
        if (!faults.isEmpty())
            return QStringLiteral("faults ") + faultsText(faults);
        QStringList modules;
        for (const ModuleConfig &m : p.modules) {
            QStringList lines;
            for (const Rule &r : m.rules)
                lines << (r.line > 0 ? QString::number(r.line) : r.source);
            modules << QStringLiteral("%1 (%2) [%3]").arg(addressText(m.listen)).arg(m.line).arg(lines.join(u','));
        }
        return modules.join(QStringLiteral("; "));
    } catch (const UsageError &e) {
        return QStringLiteral("usage ") + e.what;
    }
}

} // namespace

class TestUdpmoduleRules : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void fault_data();
    void fault();
    void listenLinesAndTheirRules();
    void decisions_data();
    void decisions();
    void dropsAndDelaysFollowTheSeed();
    void storedKeysAreBounded();
    void bytesOutPerByteIn_data();
    void bytesOutPerByteIn();
    void sendBudget();
    void modules_data();
    void modules();
};

void TestUdpmoduleRules::rule_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("parsed");

    QTest::newRow("match alone: the datagram itself") << QByteArray("match *") << "glob:*";
    QTest::newRow("answer") << QByteArray("match 2329* answer OK") << "glob:2329* answer=OK";
    QTest::newRow("single and double quotes, a backslash, a comment")
        << QByteArray(R"(match 'a b*' answer "x \"y\" z\\" store k=a\ b  # a comment)")
        << R"(glob:a b* answer=x "y" z\ store k=a b)";
    QTest::newRow("answer \"\": zero bytes") << QByteArray("match * answer \"\"") << "glob:* answer=";
    QTest::newRow("placeholders and braces")
        << QByteArray("match 're:^(.)' store wert=1 answer '{{{0}}} {1} {wert} }'")
        << "re:^(.) answer={D}  [wert] } store wert=1";
    QTest::newRow("hex with blanks, both cases") << QByteArray("match * hex '33 32 0D 0a'") << "glob:* hex=33320d0a";
    QTest::newRow("hex \"\"") << QByteArray("match * hex ''") << "glob:* hex=";
    QTest::newRow("size") << QByteArray("match * size 8193") << "glob:* size=8193";
    QTest::newRow("delay MS") << QByteArray("match * delay 250") << "glob:* delay=250-250";
    QTest::newRow("delay MIN-MAX") << QByteArray("match * delay 100-900") << "glob:* delay=100-900";
    QTest::newRow("drop a percentage, with % and a fraction") << QByteArray("match * drop 12.5%") << "glob:* drop=12.5";
    QTest::newRow("skip") << QByteArray("match * skip 2") << "glob:* skip=2";
    QTest::newRow("silent with store, skip and drop")
        << QByteArray("match * silent store a={0} skip 1 drop 5") << "glob:* drop=5 skip=1 silent store a=D";
    QTest::newRow("repeat") << QByteArray("match * repeat 3") << "glob:* repeat=3";
    QTest::newRow("from-port 0: any free port") << QByteArray("match * from-port 0") << "glob:* from-port=0";
    QTest::newRow("two stores, the second reading the first")
        << QByteArray("match * store a={0} store b=<{a}>") << "glob:* store a=D store b=<[a]>";
    QTest::newRow("umlauts and the euro sign are Windows-1252")
        << QByteArray("match 'Wärme*' answer '20 €'") << "glob:Wärme* answer=20 €";
    QTest::newRow("everything at once")
        << QByteArray("match re:^3(..)(...) answer {2} size 10 delay 5-6 drop 1 skip 1 repeat 2 from-port 9001 store x={1}")
        << "re:^3(..)(...) answer= size=10 delay=5-6 drop=1 skip=1 repeat=2 from-port=9001 store x=";
}

void TestUdpmoduleRules::rule()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, parsed);
    const RulesFile file = parseRulesFile("# the one rule\n" + line + '\n');
    QVERIFY2(file.faults.isEmpty(), qPrintable(faultsText(file.faults)));
    QCOMPARE(file.rules.size(), 1);
    QCOMPARE(file.rules[0].line, 2);
    QCOMPARE(describe(file.rules[0]), parsed);
}

void TestUdpmoduleRules::fault_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("faults");  // "LINE: what" lines, each a prefix of the fault's text

    QTest::newRow("unknown keyword") << QByteArray("answer_all OK") << "1: unknown keyword \"answer_all\"";
    QTest::newRow("an action before match") << QByteArray("answer OK") << "1: answer before match";
    QTest::newRow("match without pattern") << QByteArray("match") << "1: match wants a pattern";
    QTest::newRow("action without value") << QByteArray("match * answer") << "1: answer wants a value";
    QTest::newRow("unknown action") << QByteArray("match * reply OK") << "1: unknown action \"reply\"";
    QTest::newRow("a second match") << QByteArray("match * match 3*") << "1: a second match";
    QTest::newRow("answer twice") << QByteArray("match * answer a answer b") << "1: answer twice in one rule";
    QTest::newRow("answer and hex") << QByteArray("match * answer a hex 33") << "1: answer and hex in one rule";
    QTest::newRow("silent and repeat") << QByteArray("match * silent repeat 2") << "1: silent and repeat in one rule";
    QTest::newRow("hex not hex") << QByteArray("match * hex 3g") << "1: hex wants pairs of hex digits such as";
    QTest::newRow("hex half a pair") << QByteArray("match * hex '33 3'") << "1: hex wants pairs of hex digits; \"33 3\" has half a pair";
    QTest::newRow("size above the largest datagram") << QByteArray("match * size 65508") << "1: size wants bytes from 0 to 65507";
    QTest::newRow("delay MIN above MAX") << QByteArray("match * delay 900-100") << "1: delay wants MS or MIN-MAX";
    QTest::newRow("delay with a unit") << QByteArray("match * delay 1s") << "1: delay wants MS or MIN-MAX";
    QTest::newRow("drop above 100") << QByteArray("match * drop 101") << "1: drop wants a percentage from 0 to 100";
    QTest::newRow("negative skip") << QByteArray("match * skip -1") << "1: skip wants a count from 0 up";
    QTest::newRow("repeat 0") << QByteArray("match * repeat 0") << "1: repeat wants a count from 1 to 1000";
    QTest::newRow("from-port above 65535") << QByteArray("match * from-port 65536") << "1: from-port wants a port";
    QTest::newRow("store without =") << QByteArray("match * store wert") << "1: store wants KEY=TEXT";
    QTest::newRow("store under a key that begins with a digit") << QByteArray("match * store 1a=x") << "1: store wants KEY=TEXT";
    QTest::newRow("{ without }") << QByteArray("match * answer 'a{0'") << "1: answer: \"a{0\": { without its closing }";
    QTest::newRow("{name} that is no key") << QByteArray("match * answer '{a b}'") << "1: answer: {a b} is neither a group";
    QTest::newRow("a group of a glob") << QByteArray("match 3* answer {1}") << "1: {1}: a glob has no groups";
    QTest::newRow("more groups than the expression has") << QByteArray("match re:3(.) store x={2}") << "1: {2}: the expression has 1 group(s)";
    QTest::newRow("bad regular expression") << QByteArray("match 're:3(' answer x") << "1: re:3(: missing closing parenthesis";
    QTest::newRow("no Windows-1252 character") << QByteArray("match * answer 日本") << "1: answer: \"日\" (U+65E5) is not a character of Windows-1252";
    QTest::newRow("no Windows-1252 character in a glob") << QByteArray("match 'Ω*'") << "1: \"Ω\" (U+03A9) is not a character of Windows-1252";
    QTest::newRow("unclosed quote") << QByteArray("match 'abc answer x") << "1: ' without its closing '";
    QTest::newRow("a key nobody stores") << QByteArray("match * answer {wert}") << "1: {wert}: no rule of this module stores wert";
    QTest::newRow("a key stored only by another module")
        << QByteArray("listen 127.0.0.1:9001\nmatch 2* store w={0}\nlisten 127.0.0.1:9002\nmatch 3* answer {w}")
        << "4: {w}: no rule of this module stores w";
    QTest::newRow("listen without port") << QByteArray("listen 127.0.0.1") << "1: listen: \"127.0.0.1\" is not ADDR:PORT";
    QTest::newRow("listen on a name") << QByteArray("listen modul:8090") << "1: listen: \"modul\" is not an IPv4 address";
    QTest::newRow("listen on port 70000") << QByteArray("listen 127.0.0.1:70000") << "1: listen: \"70000\" is not a port";
    QTest::newRow("listen with more words") << QByteArray("listen 127.0.0.1:1 127.0.0.1:2") << "1: listen wants one ADDR:PORT";
    QTest::newRow("two listen lines for one port")
        << QByteArray("listen 127.0.0.1:9001\nlisten 127.0.0.1:9001") << "2: 127.0.0.1:9001 is the module of line 1 already";
    QTest::newRow("not UTF-8") << QByteArray("match * answer \xE4") << "1: not UTF-8 text";
    QTest::newRow("every fault with its line, CR LF lines counted as lines")
        << QByteArray("# rules\r\nmatch * answer OK\r\nmatch * delay x\r\n\r\nbogus\r\nmatch * repeat 2\r\nmatch *   skip\r\n")
        << "3: delay wants MS or MIN-MAX\n5: unknown keyword \"bogus\"\n7: skip wants a value";
}

void TestUdpmoduleRules::fault()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, faults);
    const RulesFile file = parseRulesFile(content);
    const QStringList wanted = faults.split(u'\n');
    QStringList got = faultsText(file.faults).split(u'\n');
    QCOMPARE(got.size(), wanted.size());
    for (qsizetype i = 0; i < wanted.size(); ++i)
        QVERIFY2(got[i].startsWith(wanted[i]), qPrintable(got.join(u'\n')));
}

void TestUdpmoduleRules::listenLinesAndTheirRules()
{
    const RulesFile file = parseRulesFile("match 9* answer top\n"
                                          "listen 127.0.0.1:9001\n"
                                          "match 2* answer a\n"
                                          "match * silent\n"
                                          "\n"
                                          "listen 0.0.0.0:0\n"
                                          "listen 127.0.0.2:9001\n"
                                          "match * answer c\n");
    QVERIFY2(file.faults.isEmpty(), qPrintable(faultsText(file.faults)));
    QCOMPARE(file.firstRuleLine, 1);
    QCOMPARE(file.rules.size(), 1);
    QCOMPARE(file.modules.size(), 3);
    QCOMPARE(file.modules[0].line, 2);
    QCOMPARE(addressText(file.modules[0].listen), QString("127.0.0.1:9001"));
    QCOMPARE(file.modules[0].rules.size(), 2);
    QCOMPARE(file.modules[0].rules[1].line, 4);
    QCOMPARE(addressText(file.modules[1].listen), QString("0.0.0.0:0"));
    QVERIFY(file.modules[1].rules.isEmpty());
    QCOMPARE(file.modules[2].rules.size(), 1);
}

void TestUdpmoduleRules::decisions_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QStringList>("outcomes");

    using L = QList<QByteArray>;
    QTest::newRow("first match wins; no rule, no answer")
        << QByteArray("match 3* answer eins\nmatch 33* answer zwei\nmatch 2?? answer drei")
        << L{"332900090", "200", "2000"} << QStringList{"answer:eins", "answer:drei", "none"};
    QTest::newRow("a glob takes the whole text; its other characters are literal")
        << QByteArray("match a.b answer dot\nmatch '[x]*' answer bracket")
        << L{"a.b", "axb", "a.bc", "[x]1", "x1"} << QStringList{"answer:dot", "none", "none", "answer:bracket", "none"};
    QTest::newRow("a glob's * and ? take zero bytes and line breaks")
        << QByteArray("match 'a*b?' answer yes") << L{QByteArray("a\0\nbz", 5), "ab\n", "ab"}
        << QStringList{"answer:yes", "answer:yes", "none"};
    QTest::newRow("a regular expression is searched; ^ and $ anchor it")
        << QByteArray("match re:29 answer in\nmatch 're:^x$' answer whole")
        << L{"332900090", "x", "xx"} << QStringList{"answer:in", "answer:whole", "none"};
    QTest::newRow("groups, a group that took no part, and {0}")
        << QByteArray("match 're:^([23])(..)(...)(x)?(...)$' answer '{0}: {1} G{2} M{3} [{4}] W{5}'")
        << L{"332900090"} << QStringList{"answer:332900090: 3 G32 M900 [] W090"};
    QTest::newRow("extended syntax: classes, intervals, alternatives")
        << QByteArray("match 're:^[[:digit:]]{9}$|^(Ja|Nein)$' answer ok") << L{"332900090", "Nein", "33290009x"}
        << QStringList{"answer:ok", "answer:ok", "none"};
    QTest::newRow("store, then read back; before anything is stored, empty")
        << QByteArray("match 2329* store wert={0} answer OK\nmatch 3329* answer '<{wert}>'")
        << L{"332900090", "232900123", "332900090", "232900456", "332900000"}
        << QStringList{"answer:<>", "answer:OK", "answer:<232900123>", "answer:OK", "answer:<232900456>"};
    QTest::newRow("stores come before the answer of their rule")
        << QByteArray("match 're:^.(.*)' store alt={neu} store neu={1} answer '{alt}->{neu}'")
        << L{"a1", "b2"} << QStringList{"answer:->1", "answer:1->2"};
    QTest::newRow("skip: nothing for the first N, no store either")
        << QByteArray("match * skip 2 store n={0} answer '{n}'") << L{"a", "b", "c", "d"}
        << QStringList{"skip", "skip", "answer:c", "answer:d"};
    QTest::newRow("silent still stores")
        << QByteArray("match 2* silent store w={0}\nmatch 3* answer {w}") << L{"21", "3"}
        << QStringList{"silent", "answer:21"};
    QTest::newRow("without answer or hex: the datagram itself")
        << QByteArray("match *") << L{QByteArray("a\0b", 3)} << QStringList{"answer:a\\x00b"};
    QTest::newRow("hex: the bytes as they are")
        << QByteArray("match * hex '00 0d 0a ff 80'") << L{"x"} << QStringList{"answer:\\x00\\r\\nÿ€"};
    QTest::newRow("size: the answer over and over; x for an empty one")
        << QByteArray("match a* answer 123 size 7\nmatch b* size 5\nmatch c* answer '' size 3\nmatch d* size 0")
        << L{"a", "bc", "c", "d"} << QStringList{"answer:1231231", "answer:bcbcb", "answer:xxx", "answer:"};
    QTest::newRow("Windows-1252 both ways: umlaut, euro sign, undefined byte 81")
        << QByteArray("match 'W\xC3\xA4rme*' answer '{0} \xE2\x82\xAC'")
        << L{"W\xE4rme \x81"} << QStringList{"answer:Wärme \\x81 €"};
    QTest::newRow("delay MS") << QByteArray("match * delay 250 answer x") << L{"a"} << QStringList{"answer:x@250"};
    QTest::newRow("drop 0 and drop 100") << QByteArray("match a* drop 0\nmatch b* drop 100")
        << L{"a", "b", "a", "b"} << QStringList{"answer:a", "drop", "answer:a", "drop"};
}

void TestUdpmoduleRules::decisions()
{
    QFETCH(QByteArray, rules);
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QStringList, outcomes);
    Responder responder = responderFor(rules);
    QStringList got;
    for (const QByteArray &datagram : datagrams)
        got << outcome(responder.respond(datagram));
    QCOMPARE(got, outcomes);
}

void TestUdpmoduleRules::dropsAndDelaysFollowTheSeed()
{
    const QByteArray rules = "match a* drop 50\nmatch b* delay 100-200\n";
    const auto run = [&](quint64 seed, QByteArray interleaved) {
        Responder responder = responderFor(rules, seed);
        QStringList outcomes;
        for (int i = 0; i < 64; ++i) {
            if (!interleaved.isEmpty())
                responder.respond(interleaved);  // another rule's datagrams draw from its own
            outcomes << outcome(responder.respond("a")) << outcome(responder.respond("b"));
        }
        return outcomes;
    };
    const QStringList first = run(7, {});
    QCOMPARE(run(7, {}), first);
    QCOMPARE(run(7, "zzz"), first);
    QVERIFY2(run(8, {}) != first, "another seed, the same 64 drops and delays");
    const qsizetype drops = first.count(QStringLiteral("drop"));
    QVERIFY2(drops > 16 && drops < 48, qPrintable(QStringLiteral("%1 of 64 dropped").arg(drops)));
    for (const QString &o : first) {
        if (o.startsWith(u"answer:b@")) {
            const int ms = o.mid(9).toInt();
            QVERIFY2(ms >= 100 && ms <= 200, qPrintable(o));
        }
    }
}

void TestUdpmoduleRules::storedKeysAreBounded()
{
    // One rule stores 1,001 keys: the module keeps 1,000; the one more is not stored, and stays
    // so, while the kept ones still take new values.
    QByteArray rule = "match * answer '{k0}'";
    for (int i = 0; i <= int(kMaxStoredKeys); ++i)
        rule += QStringLiteral(" store k%1={0}").arg(i).toLatin1();
    Responder responder = responderFor(rule);
    for (const QByteArray datagram : {"eins", "zwei"}) {
        const Decision d = responder.respond(datagram);
        QCOMPARE(d.answer, datagram);
        QCOMPARE(d.notStored.size(), 1);
        QCOMPARE(d.notStored[0].key, QStringLiteral("k%1").arg(kMaxStoredKeys));
        QCOMPARE(d.notStored[0].size, 0);
        QCOMPARE(responder.store().size(), kMaxStoredKeys);
    }
}

void TestUdpmoduleRules::bytesOutPerByteIn_data()
{
    // On the wire: a datagram of n bytes is 28 + n.
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<double>("factor");
    QTest::newRow("the datagram itself") << QByteArray("match *") << 1.0;
    QTest::newRow("a fixed answer: largest for an empty datagram") << QByteArray("match * answer OK") << 30.0 / 28;
    QTest::newRow("size and repeat") << QByteArray("match * size 8192 repeat 1000") << 1000 * 8220.0 / 28;
    QTest::newRow("hex, twice") << QByteArray("match * hex ff repeat 2") << 2 * 29.0 / 28;
    QTest::newRow("the datagram twice: up to where the answer is as large as a datagram may be")
        << QByteArray("match * answer {0}{0}") << (28 + 65507.0) / (28 + 65507.0 / 2);
    QTest::newRow("a group and a character") << QByteArray("match 're:(.*)' answer '{1}x'") << 29.0 / 28;
    QTest::newRow("a stored value: as large as a datagram may be")
        << QByteArray("match * store k={0} answer {k}") << (28 + 65507.0) / 28;
    QTest::newRow("silent") << QByteArray("match * silent") << 0.0;
}

void TestUdpmoduleRules::bytesOutPerByteIn()
{
    QFETCH(QByteArray, rule);
    QFETCH(double, factor);
    QString error;
    const std::optional<Rule> r = parseRule(*core::splitWords(QString::fromUtf8(rule), &error), 1, &error);
    QVERIFY2(r, qPrintable(error));
    const double got = udpmodule::bytesOutPerByteIn(*r);
    QVERIFY2(qAbs(got - factor) <= 1e-9 * factor, qPrintable(QStringLiteral("%1, not %2").arg(got).arg(factor)));
}

void TestUdpmoduleRules::sendBudget()
{
    constexpr qint64 s = 1000000000;
    constexpr quint32 a = 0xC0A8B21A;  // 192.168.178.26
    constexpr quint32 b = 0xC0A8B21B;
    const qint64 t = 5 * s;
    SendBudget budget;
    // 64 KiB a second, 1028 bytes on the wire each: 63 at once, then nothing.
    QCOMPARE(budget.take(a, 1000, 100, t), 63);
    QCOMPARE(budget.take(a, 1000, 1, t), 0);
    QCOMPARE(budget.take(b, 1000, 100, t), 63);  // each address has its own
    // Half a second fills half of it (and the 772 bytes left).
    QCOMPARE(budget.take(a, 1000, 100, t + s / 2), 32);
    QCOMPARE(budget.take(a, 1000, 100, t + 60 * s), 63);  // never more than a second's
    QCOMPARE(budget.take(0x0A000001, 65507, 2, t), 1);  // the largest datagram fits once

    // As many addresses as are remembered, none with its budget back: a further one gets
    // nothing until a second later, when the full ones are forgotten.
    SendBudget many;
    for (quint32 i = 0; i < SendBudget::kAddresses; ++i)
        QCOMPARE(many.take(0x0A000000 + i, 100, 1, t), 1);
    QCOMPARE(many.take(a, 100, 1, t), 0);
    QCOMPARE(many.take(a, 100, 1, t + 2 * s), 1);
}

void TestUdpmoduleRules::modules_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("rules");  // null: no --rules
    QTest::addColumn<QString>("modules");

    const QByteArray none;
    const QByteArray twoModules = "listen 127.0.0.1:9001\nmatch * answer a\nlisten 127.0.0.1:9002\nmatch * answer b\n";
    QTest::newRow("no options: echo on 127.0.0.1:8090") << QStringList() << none << "127.0.0.1:8090 (0) [echo]";
    QTest::newRow("two --listen, --answer")
        << QStringList{"--listen", "127.0.0.1:9001", "--listen=127.0.0.2:0", "--answer", "OK"} << none
        << "127.0.0.1:9001 (0) [--answer]; 127.0.0.2:0 (0) [--answer]";
    QTest::newRow("a file without listen: 127.0.0.1:8090 with its rules")
        << QStringList() << QByteArray("match 2* answer a\nmatch 3* answer b\n") << "127.0.0.1:8090 (0) [1,2]";
    QTest::newRow("the file's modules")
        << QStringList() << twoModules << "127.0.0.1:9001 (1) [2]; 127.0.0.1:9002 (3) [4]";
    QTest::newRow("--listen of a file's module is that module")
        << QStringList{"--listen", "127.0.0.1:9002"} << twoModules << "127.0.0.1:9001 (1) [2]; 127.0.0.1:9002 (3) [4]";
    QTest::newRow("another --listen serves the rules before the first listen line")
        << QStringList{"--listen", "127.0.0.1:9003"} << "match * silent\n" + twoModules
        << "127.0.0.1:9001 (2) [3]; 127.0.0.1:9002 (4) [5]; 127.0.0.1:9003 (0) [1]";
    QTest::newRow("rules before the first listen line and no module for them")
        << QStringList() << "\nmatch * silent\n" + twoModules << "faults 2: a rule before the first listen line, and no module for it: no --listen besides those of the file's modules";
    QTest::newRow("a network address in the file, not named by --listen")
        << QStringList() << QByteArray("listen 0.0.0.0:9001\nmatch *\n")
        << "faults 1: 0.0.0.0:9001 could be reached from the network: a module listens there only when --listen 0.0.0.0:9001 names it too";
    QTest::newRow("a network address in the file, named by --listen")
        << QStringList{"--listen", "0.0.0.0:9001"} << QByteArray("listen 0.0.0.0:9001\nmatch *\n") << "0.0.0.0:9001 (1) [2]";
    QTest::newRow("the file's faults come with the plan's, by line")
        << QStringList() << QByteArray("listen 10.0.0.1:1\nmatch * bogus\n")
        << "faults 1: 10.0.0.1:1 could be reached from the network: a module listens there only when --listen 10.0.0.1:1 names it too\n"
           "2: unknown action \"bogus\" (actions: answer, hex, size, delay, drop, skip, silent, repeat, from-port, store)";
    QTest::newRow("--answer and --rules") << QStringList{"--answer", "x"} << QByteArray("match *")
                                          << "usage --answer and --rules exclude each other (in the file: match * answer TEXT)";
    QTest::newRow("--answer with a key") << QStringList{"--answer", "{w}"} << none
                                         << "usage --answer: {w}: nothing is stored without a rules file (store KEY=TEXT)";
    QTest::newRow("--listen twice") << QStringList{"--listen", "127.0.0.1:9001", "--listen", "127.0.0.1:9001"} << none
                                    << "usage --listen 127.0.0.1:9001 twice";
    QTest::newRow("--listen without port") << QStringList{"--listen", "127.0.0.1"} << none
                                           << "usage --listen: \"127.0.0.1\" is not ADDR:PORT (such as 127.0.0.1:8090)";
    QTest::newRow("--seed not a number") << QStringList{"--seed", "-1"} << none
                                         << "usage --seed wants a number from 0 to 18446744073709551615, not \"-1\"";
    QTest::newRow("unknown option") << QStringList{"--port", "8090"} << none << "usage unknown option --port";
    QTest::newRow("an argument") << QStringList{"8090"} << none
                                 << "usage \"8090\" is no option (udpmodule takes no other arguments)";
    QTest::newRow("--json=1") << QStringList{"--json=1"} << none << "usage --json takes no value";
}

void TestUdpmoduleRules::modules()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, rules);
    QFETCH(QString, modules);
    const std::optional<QByteArray> content = rules.isNull() ? std::nullopt : std::optional<QByteArray>(rules);
    QCOMPARE(plan(arguments + (content ? QStringList{"--rules", "f"} : QStringList()), content), modules);
}

QTEST_GUILESS_MAIN(TestUdpmoduleRules)
#include "tst_udpmodulerules.moc"
