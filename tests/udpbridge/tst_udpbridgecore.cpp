// udpbridge's rules in-process: slugs, the node id, the topics and what a topic that comes
// means, the discovery payloads as Home Assistant reads them, the set command's value, the
// options and the password file, the log lines.

#include "udpbridge/discovery.h"
#include "udpbridge/entities.h"
#include "udpbridge/load.h"
#include "udpbridge/log.h"
#include "udpbridge/options.h"
#include "udpbridge/topics.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace udpbridge;

// QTest stores the cells of a data column through Qt's metatype system, so the enum has to be
// known there before meaning_data() adds a column of it. The macro specialises a template in the
// global namespace and therefore stands outside the anonymous one below.
Q_DECLARE_METATYPE(udpbridge::TopicMeaning::Kind)

namespace {

// Builds an entity as a loaded file would give it, with host, address and port that agree with
// each other. The slug comes from slugOf(name), so the topics the tests expect follow from the
// name alone. The default wert is three characters long, and setValue() relies on that width for
// its padding.
Entity entity(Component component, const QString &name, const QString &wert = QStringLiteral("090"))
{
    Entity e;
    e.name = name;
    e.slug = slugOf(name);
    e.component = component;
    e.request.host = QStringLiteral("192.168.1.40");
    e.request.port = QStringLiteral("8090");
    e.request.fields = {QStringLiteral("3"), QStringLiteral("32"), QStringLiteral("900"), wert};
    e.address = 0xC0A80128;
    e.port = 8090;
    return e;
}

// Sets the node alone. The prefixes "udpbridge" and "homeassistant" in the expected topics are
// therefore the defaults of Topics, and a changed default shows up in the tests that spell topics
// out.
Topics topics()
{
    Topics t;
    t.node = QStringLiteral("keller");
    return t;
}

} // namespace

// QTest runs the private slots in their order here and calls a test once for each row that the
// slot with the same name plus _data has added. The tests call the bridge's functions directly and
// compare what they return. The files they need lie in a QTemporaryDir, and host names are
// resolved by fakeLookup().
class TestUdpbridgeCore : public QObject
{
    Q_OBJECT

private slots:
    void slug_data();
    void slug();
    void nodeId_data();
    void nodeId();
    void topicsOfModuleAndEntity();
    void meaning_data();
    void meaning();
    void discoveryOfSensor();
    void discoveryOfNumberAndButton();
    void setValue_data();
    void setValue();
    void slugClashNamesBothLines();
    void entitiesOfTheFile();
    void entityFaults_data();
    void entityFaults();
    void options_data();
    void options();
    void optionFaults_data();
    void optionFaults();
    void passwordFile();
    void logLines();
};

void TestUdpbridgeCore::slug_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("slug");
    // ä becomes ae, capitals become lower case and the blank becomes one underscore, which gives
    // waermepumpe_vorlauf. The slug ends up in topics and in unique_id, so a changed rule would
    // give existing entities new identities.
    QTest::newRow("umlauts and a blank") << "Wärmepumpe Vorlauf" << "waermepumpe_vorlauf";
    QTest::newRow("capital umlauts, sharp s") << "ÄÖÜ Größe Fuß" << "aeoeue_groesse_fuss";
    QTest::newRow("dot and digits") << "Modul.Klima 02" << "modul_klima_02";
    // Nothing is collapsed or trimmed: the blank, é and € after the c give three underscores in a
    // row. An accented letter that is no German umlaut is not transliterated.
    QTest::newRow("every other character one _") << "a-b/c é€" << "a_b_c___";
    QTest::newRow("already a slug") << "temp_1" << "temp_1";
}

void TestUdpbridgeCore::slug()
{
    QFETCH(QString, name);
    QFETCH(QString, slug);
    QCOMPARE(slugOf(name), slug);
}

void TestUdpbridgeCore::nodeId_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("id");
    // Unlike slugOf(), the node id keeps a hyphen, and it drops all from the first dot on:
    // Keller-PC.fritz.box gives keller-pc. An empty host name gives an empty id and no substitute.
    QTest::newRow("up to the first dot, lower case") << "Keller-PC.fritz.box" << "keller-pc";
    QTest::newRow("other characters as _") << "my host+1" << "my_host_1";
    QTest::newRow("underscore kept") << "pi_35" << "pi_35";
    QTest::newRow("no name") << "" << "";
}

void TestUdpbridgeCore::nodeId()
{
    QFETCH(QString, host);
    QFETCH(QString, id);
    QCOMPARE(nodeIdOf(host), id);
}

// The topic part of a module is its address and port with dots and colon turned into underscores,
// so 0xC0A80128 and 8090 give 192_168_1_40_8090. The filter leaves component and slug open with
// one + each but fixes the node, so the configs of other nodes do not match it.
void TestUdpbridgeCore::topicsOfModuleAndEntity()
{
    const Topics t = topics();
    QCOMPARE(moduleTopicPart(0xC0A80128, 8090), QStringLiteral("192_168_1_40_8090"));
    QCOMPARE(moduleName(0xC0A80128, 8090), QStringLiteral("192.168.1.40:8090"));
    QCOMPARE(t.moduleAvailability(0xC0A80128, 8090), QStringLiteral("udpbridge/module/192_168_1_40_8090/availability"));
    QCOMPARE(t.state("vorlauf"), QStringLiteral("udpbridge/vorlauf/state"));
    QCOMPARE(t.config(Component::Number, "soll"), QStringLiteral("homeassistant/number/keller/soll/config"));
    QCOMPARE(t.configFilter(), QStringLiteral("homeassistant/+/keller/+/config"));
}

void TestUdpbridgeCore::meaning_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<TopicMeaning::Kind>("kind");
    QTest::addColumn<QString>("slug");
    QTest::newRow("set") << "udpbridge/soll/set" << TopicMeaning::Kind::Set << "soll";
    QTest::newRow("press") << "udpbridge/pumpe/press" << TopicMeaning::Kind::Press << "pumpe";
    // Set and press count with exactly one level between the prefix and the verb. The bridge's own
    // state topic and the four-level udpbridge/a/b/set both come out as Other, and Other carries
    // an empty slug.
    QTest::newRow("a state is no command") << "udpbridge/soll/state" << TopicMeaning::Kind::Other << "";
    QTest::newRow("deeper is no command") << "udpbridge/a/b/set" << TopicMeaning::Kind::Other << "";
    QTest::newRow("config of this node") << "homeassistant/sensor/keller/alt/config" << TopicMeaning::Kind::Config << "alt";
    // The node level must equal that of topics(), here keller. A config under dach belongs to
    // another bridge and is Other, though its form is the same.
    QTest::newRow("config of another node") << "homeassistant/sensor/dach/alt/config" << TopicMeaning::Kind::Other << "";
    QTest::newRow("Home Assistant's status") << "homeassistant/status" << TopicMeaning::Kind::Status << "";
}

void TestUdpbridgeCore::meaning()
{
    QFETCH(QString, topic);
    QFETCH(TopicMeaning::Kind, kind);
    QFETCH(QString, slug);
    const TopicMeaning m = meaningOf(topics(), topic);
    QCOMPARE(m.kind, kind);
    QCOMPARE(m.slug, slug);
}

void TestUdpbridgeCore::discoveryOfSensor()
{
    Entity e = entity(Component::Sensor, QStringLiteral("Wärmepumpe Vorlauf"));
    e.unit = QStringLiteral("°C");
    e.deviceClass = QStringLiteral("temperature");
    // The interval is held in nanoseconds, so 30 s is 30,000,000,000. The multiplication is done
    // in qint64 because the product does not fit into 32 bits.
    e.intervalNs = 30 * qint64(1000000000);
    const QByteArray payload = discoveryConfig(e, topics(), QStringLiteral("1.2.3"));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(payload, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY2(payload.contains("Wärmepumpe Vorlauf") && payload.contains("°C"), "UTF-8 as it is, not escaped");
    QCOMPARE(o.value("name").toString(), QStringLiteral("Wärmepumpe Vorlauf"));
    QCOMPARE(o.value("unique_id").toString(), QStringLiteral("udpbridge_keller_waermepumpe_vorlauf"));
    QCOMPARE(o.value("state_topic").toString(), QStringLiteral("udpbridge/waermepumpe_vorlauf/state"));
    QVERIFY(!o.contains("command_topic"));
    QCOMPARE(o.value("unit_of_measurement").toString(), QStringLiteral("°C"));
    QCOMPARE(o.value("device_class").toString(), QStringLiteral("temperature"));
    QCOMPARE(o.value("state_class").toString(), QStringLiteral("measurement"));
    // Three times the interval: 30 s gives 90 s, so one or two missed polls do not yet make Home
    // Assistant drop the value.
    QCOMPARE(o.value("expire_after").toInt(), 90);
    const QJsonArray availability = o.value("availability").toArray();
    QCOMPARE(availability.size(), 2);
    QCOMPARE(availability[0].toObject().value("topic").toString(), QStringLiteral("udpbridge/bridge/availability"));
    QCOMPARE(availability[1].toObject().value("topic").toString(),
             QStringLiteral("udpbridge/module/192_168_1_40_8090/availability"));
    // With two availability topics, "all" makes the entity available only while the bridge and the
    // module both report online.
    QCOMPARE(o.value("availability_mode").toString(), QStringLiteral("all"));
    const QJsonObject device = o.value("device").toObject();
    QCOMPARE(device.value("identifiers").toArray(), QJsonArray{"udpbridge_keller_192_168_1_40_8090"});
    QCOMPARE(device.value("name").toString(), QStringLiteral("192.168.1.40:8090"));
    QVERIFY(!device.contains("manufacturer") && !device.contains("model"));
    // The extra parentheses are for the preprocessor, which does not treat braces as grouping and
    // would split the macro's argument at the commas inside them.
    QCOMPARE(o.value("origin").toObject(), (QJsonObject{{"name", "udpbridge"}, {"sw_version", "1.2.3"}}));
}

void TestUdpbridgeCore::discoveryOfNumberAndButton()
{
    Entity n = entity(Component::Number, QStringLiteral("Soll"));
    n.min = 10;
    n.max = 60;
    const QJsonObject number = QJsonDocument::fromJson(discoveryConfig(n, topics(), "1")).object();
    QCOMPARE(number.value("command_topic").toString(), QStringLiteral("udpbridge/soll/set"));
    QCOMPARE(number.value("state_topic").toString(), QStringLiteral("udpbridge/soll/state"));
    QCOMPARE(number.value("min").toInt(), 10);
    QCOMPARE(number.value("max").toInt(), 60);
    QCOMPARE(number.value("step").toInt(), 1);
    QCOMPARE(number.value("mode").toString(), QStringLiteral("box"));
    QCOMPARE(number.value("state_class").toString(), QStringLiteral("measurement"));
    // entity() leaves the unit unset, and an unset unit must leave its key out of the payload. The
    // sensor test covers the other case.
    QVERIFY(!number.contains("unit_of_measurement"));

    const QJsonObject button = QJsonDocument::fromJson(discoveryConfig(entity(Component::Button, "Pumpe an"), topics(), "1")).object();
    QCOMPARE(button.value("command_topic").toString(), QStringLiteral("udpbridge/pumpe_an/press"));
    // A button has nothing to report, so it gets neither a state topic nor the keys that describe
    // a state; its command topic ends in press where a number's ends in set.
    QVERIFY(!button.contains("state_topic") && !button.contains("state_class") && !button.contains("expire_after"));
    QCOMPARE(button.value("availability_mode").toString(), QStringLiteral("all"));
}

void TestUdpbridgeCore::setValue_data()
{
    QTest::addColumn<QByteArray>("payload");
    // The rows run against the range 10 to 60 and a Wert of three characters. The number is read
    // first and then padded anew: "0060" is 60 and becomes "060", "45" becomes "045". The long row
    // has 23 digits, more than a 64-bit integer holds, and has to be refused, not wrapped into the
    // range.
    QTest::addColumn<QString>("wert");  // null: refused
    QTest::newRow("padded to the Wert's width") << QByteArray("45") << "045";
    QTest::newRow("blanks around") << QByteArray(" 17\n") << "017";
    QTest::newRow("leading zeros") << QByteArray("0060") << "060";
    QTest::newRow("the bounds") << QByteArray("10") << "010";
    QTest::newRow("below") << QByteArray("9") << QString();
    QTest::newRow("above") << QByteArray("61") << QString();
    QTest::newRow("a fraction") << QByteArray("45.5") << QString();
    QTest::newRow("a sign") << QByteArray("-20") << QString();
    QTest::newRow("no number") << QByteArray("warm") << QString();
    QTest::newRow("very long") << QByteArray("99999999999999999999999") << QString();
}

void TestUdpbridgeCore::setValue()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, wert);
    Entity e = entity(Component::Number, QStringLiteral("Soll"));
    e.min = 10;
    e.max = 60;
    const SetValue v = setValueOf(payload, e);
    QCOMPARE(v.wert.value_or(QString()), wert);
    // Exactly one of the two results is set: a value without a refusal, or a refusal text without
    // a value. isNull() is used because QCOMPARE on strings takes a null and an empty string as
    // equal.
    QCOMPARE(v.refusal.isEmpty(), !wert.isNull());
    // A number as wide as the Wert text, no wider.
    e.max = 5000;
    // 1000 now lies within 10 to 5000, so its four digits against the three of "090" are what
    // refuses it. A wider text would change the length of the datagram.
    QVERIFY(!setValueOf("1000", e).wert);
}

void TestUdpbridgeCore::slugClashNamesBothLines()
{
    Entity a = entity(Component::Sensor, QStringLiteral("Vorlauf 1"));
    a.line = 4;
    Entity b = entity(Component::Sensor, QStringLiteral("Vorlauf-1"));
    b.line = 11;
    Entity c = entity(Component::Sensor, QStringLiteral("Rücklauf"));
    c.line = 15;
    const QStringList problems = slugClashes({a, c, b}, QStringLiteral("/etc/t.conf"));
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].startsWith("/etc/t.conf:11: ") && problems[0].contains("Zeile 4")
                 && problems[0].contains("vorlauf_1"), qPrintable(problems[0]));
}

namespace {

// A lookup that knows one name; every other is unknown (11001), as no nameserver is asked.
net::LookupResult fakeLookup(const QString &name)
{
    // The known name resolves to 0x7F000009, which is 127.0.0.9. Error 0 with one address is the
    // success case; the entities test looks for this address in the loaded sensor.
    if (name == u"waermepumpe.lan")
        return {0, {0x7F000009}};
    return {11001, {}};
}

// Writes text as targets.conf in dir and loads it. The file is closed before loadEntities() opens
// it by name, since bytes still in QFile's buffer would be missing from what it reads.
LoadedEntities loadText(const QTemporaryDir &dir, const QByteArray &text)
{
    QFile file(dir.filePath("targets.conf"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    file.close();
    return loadEntities(file.fileName(), fakeLookup);
}

} // namespace

void TestUdpbridgeCore::entitiesOfTheFile()
{
    QTemporaryDir dir;
    const LoadedEntities loaded = loadText(dir,
        "[Vorlauf]\nZiel=waermepumpe.lan\nPort=8091\nModul=900\nLesen=OK (-?[0-9]+[.,]?[0-9]*)\n"
        "Faktor=0.1\nEinheit=°C\nKlasse=temperature\nIntervall=30\n"
        "[Soll]\nZiel=127.0.0.1\nWert=000\nLesen=OK ([0-9]+)\nErwartet=^OK\nStellen=10..60\n"
        "[Pumpe]\nZiel=127.0.0.1\nBefehl=2\nTaste=ja\n"
        "[Nur im Fenster]\nZiel=127.0.0.1\n");
    QVERIFY2(loaded.problems.isEmpty(), qPrintable(loaded.problems.join('\n')));
    // Four sections give three entities: the last has no Lesen, Stellen or Taste and is passed
    // over without a problem. QCOMPARE leaves the test when it fails, so the indexes below are in
    // range.
    QCOMPARE(loaded.entities.size(), 3);
    const Entity &sensor = loaded.entities[0];
    QCOMPARE(sensor.component, Component::Sensor);
    QCOMPARE(sensor.slug, QStringLiteral("vorlauf"));
    QCOMPARE(sensor.line, 1);
    QCOMPARE(sensor.address, quint32(0x7F000009));  // the name resolved once, at the load
    QCOMPARE(int(sensor.port), 8091);
    QCOMPARE(sensor.unit, QStringLiteral("°C"));
    QCOMPARE(sensor.deviceClass, QStringLiteral("temperature"));
    QCOMPARE(sensor.intervalNs, 30 * qint64(1000000000));
    // The pattern captures 215, and Faktor=0.1 turns it into 21.5. An answer that the pattern does
    // not match, such as "ERR 17" below, is reported as not expected.
    QCOMPARE(sensor.read("OK 215\r\n").value, QStringLiteral("21.5"));
    QVERIFY(!sensor.read("ERR 17").expected);
    const Entity &number = loaded.entities[1];
    QCOMPARE(number.component, Component::Number);
    QCOMPARE(number.min, 10);
    QCOMPARE(number.max, 60);
    QCOMPARE(int(number.port), 8090);                // the window's port without Port
    QCOMPARE(number.request.fields.command, QStringLiteral("3"));
    QVERIFY(number.expect && number.expect("OK") && !number.expect("ERR"));
    QCOMPARE(loaded.entities[2].component, Component::Button);
    QVERIFY(!loaded.entities[2].expect);             // no Erwartet: every answer will do
}

void TestUdpbridgeCore::entityFaults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("says");  // after PATH
    QTest::newRow("a host no lookup knows") << QByteArray("[A]\nZiel=nirgendwo\nLesen=(.*)\n") << ":1: ";
    QTest::newRow("a port out of range") << QByteArray("\n[A]\nZiel=127.0.0.1\nPort=70000\nTaste=ja\n") << ":2: ";
    QTest::newRow("two entries, one slug") << QByteArray("[Ofen 1]\nLesen=(.*)\n[Ofen-1]\nLesen=(.*)\n") << ":3: ";
    QTest::newRow("a fault of the file itself") << QByteArray("[A]\nStellen=5..1\nLesen=(.*)\n") << ":2: ";
}

// One fault empties the whole result, so a bridge cannot start with half of its entities. The
// problem has the form PATH:LINE: text.
void TestUdpbridgeCore::entityFaults()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const LoadedEntities loaded = loadText(dir, text);
    QVERIFY2(loaded.entities.isEmpty(), "a file with a fault gives no entity");
    QVERIFY2(!loaded.problems.isEmpty() && loaded.problems.first().startsWith(dir.filePath("targets.conf") + says),
             qPrintable(loaded.problems.join('\n')));
}

void TestUdpbridgeCore::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("node");
    QTest::newRow("defaults") << QStringList() << "localhost" << 1883 << "keller-pc";
    // A CA file moves the default port from 1883 to 8883. A port written after the broker's name
    // wins over the default, and the brackets around an IPv6 address are taken off.
    QTest::newRow("TLS: 8883") << QStringList{"--cafile", "/etc/ca.pem"} << "localhost" << 8883 << "keller-pc";
    QTest::newRow("broker with port") << QStringList{"--broker", "mqtt.lan:1884"} << "mqtt.lan" << 1884 << "keller-pc";
    QTest::newRow("broker, TLS") << QStringList{"--cafile", "c", "--broker", "mqtt.lan"} << "mqtt.lan" << 8883 << "keller-pc";
    QTest::newRow("IPv6 broker") << QStringList{"--broker", "[::1]:1885"} << "::1" << 1885 << "keller-pc";
    QTest::newRow("node id given") << QStringList{"--node-id", "Haus_2"} << "localhost" << 1883 << "Haus_2";
}

void TestUdpbridgeCore::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, node);
    // The host name comes from a function, so the derived node id does not depend on the machine:
    // Keller-PC.local gives keller-pc. An id given with --node-id is taken as typed, capitals
    // included.
    const Options o = parseOptions(arguments, [] { return QStringLiteral("Keller-PC.local"); });
    QCOMPARE(o.brokerHost, host);
    QCOMPARE(int(o.brokerPort), port);
    QCOMPARE(o.nodeId, node);
    QCOMPARE(o.prefix, QStringLiteral("udpbridge"));
    QCOMPARE(o.discoveryPrefix, QStringLiteral("homeassistant"));
}

void TestUdpbridgeCore::optionFaults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("a password on the command line") << QStringList{"--password", "geheim"} << "no password on the command line";
    QTest::newRow("--password=") << QStringList{"--password=geheim"} << "no password on the command line";
    QTest::newRow("port 0") << QStringList{"--broker", "h:0"} << "port from 1 to 65535";
    QTest::newRow("wildcard prefix") << QStringList{"--prefix", "a/#"} << "--prefix wants a topic";
    QTest::newRow("bad node id") << QStringList{"--node-id", "a/b"} << "--node-id";
    QTest::newRow("negative retries") << QStringList{"--retries", "-1"} << "--retries";
    QTest::newRow("timeout 0") << QStringList{"--timeout", "0"} << "--timeout";
    QTest::newRow("unknown option") << QStringList{"--brokr", "x"} << "unknown option";
    QTest::newRow("an argument") << QStringList{"extra"} << "unexpected argument";
}

void TestUdpbridgeCore::optionFaults()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    try {
        parseOptions(arguments, [] { return QStringLiteral("pc"); });
        // Reached when parseOptions() returns, which means the faulty arguments were accepted.
        QFAIL("no UsageError");
    } catch (const UsageError &e) {
        QVERIFY2(e.what.contains(says), qPrintable(e.what));
        QVERIFY2(!e.what.contains("geheim"), "the password is not repeated");
    }
}

void TestUdpbridgeCore::passwordFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The password is the first line without its CR LF; the blank inside it stays, and the second
    // line is ignored.
    file.write("s3cret pass\r\nsecond line\n");
    file.close();
    // Permissions are set outright because those of a new file depend on the umask, and a readable
    // group would already bring the warning that must be absent here.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    Options o;
    o.passwordFile = path;
    // The file wins over the value from the environment. Further down, with no file named, the
    // environment's value is used, and with neither there is no password. A missing file is an
    // error and does not fall back.
    Password p = readPassword(o, QByteArray("from-env"));
    QCOMPARE(p.password.value_or("none"), QByteArray("s3cret pass"));
    QVERIFY2(p.warning.isEmpty(), qPrintable(p.warning));

    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ReadGroup));
    p = readPassword(o, std::nullopt);
    QVERIFY2(p.warning.contains("its group"), qPrintable(p.warning));
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ReadOther));
    QVERIFY2(readPassword(o, std::nullopt).warning.contains("every user"), "others may read it");
    QVERIFY(!readPassword(o, std::nullopt).warning.contains("s3cret"));

    o.passwordFile = dir.filePath("missing");
    QVERIFY(!readPassword(o, std::nullopt).error.isEmpty());
    o.passwordFile.reset();
    QCOMPARE(readPassword(o, QByteArray("from-env")).password.value_or("none"), QByteArray("from-env"));
    QVERIFY(!readPassword(o, std::nullopt).password);
}

void TestUdpbridgeCore::logLines()
{
    const qint64 t = 1798906829123000000;  // 2027-01-02T16:20:29.123Z
    // The true marks the value as a number, so the JSON form holds 21.5 and not "21.5"; the line
    // further down with false gives a JSON string.
    const LogLine poll{"poll", "vorlauf", "answer", "21.5", true, {}};
    QCOMPARE(Log(false, [](const QByteArray &) {}).format(poll, t),
             QByteArray("2027-01-02T16:20:29.123Z poll vorlauf: answer 21.5\n"));
    const QJsonObject o = QJsonDocument::fromJson(Log(true, [](const QByteArray &) {}).format(poll, t)).object();
    QCOMPARE(o.value("time").toString(), QStringLiteral("2027-01-02T16:20:29.123Z"));
    QCOMPARE(o.value("event").toString(), QStringLiteral("poll"));
    QCOMPARE(o.value("entity").toString(), QStringLiteral("vorlauf"));
    QCOMPARE(o.value("outcome").toString(), QStringLiteral("answer"));
    QCOMPARE(o.value("value").toDouble(), 21.5);

    // What came from the network stays one inert line; a text value is a JSON text.
    const LogLine odd{"poll", "vorlauf", "unexpected", "ERR\r\n\x1b[2J", false, {}};
    const QByteArray text = Log(false, [](const QByteArray &) {}).format(odd, t);
    // The one newline left is the end of the log line itself; the CR LF and the escape character
    // of the value must not appear as such. The JSON form escapes them instead, so that the parsed
    // value is the original text again.
    QCOMPARE(text.count('\n'), 1);
    QVERIFY(!text.contains('\x1b'));
    const QByteArray json = Log(true, [](const QByteArray &) {}).format(odd, t);
    QCOMPARE(json.count('\n'), 1);
    QCOMPARE(QJsonDocument::fromJson(json).object().value("value").toString(), QStringLiteral("ERR\r\n\x1b[2J"));
    QVERIFY(QJsonDocument::fromJson(json).object().value("entity").isString());
    // An event without an entity has null there, not an empty string, so a reader can tell the two
    // apart.
    QVERIFY(QJsonDocument::fromJson(Log(true, [](const QByteArray &) {}).format({"stop", {}, "SIGTERM", {}, false, {}}, t))
                .object().value("entity").isNull());
}

QTEST_GUILESS_MAIN(TestUdpbridgeCore)
#include "tst_udpbridgecore.moc"
