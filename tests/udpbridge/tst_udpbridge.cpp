// udpbridge as Home Assistant meets it: the built program against a Mosquitto broker of the
// test's own and udpmodule as the modules, all on loopback; a client in the test reads what
// Home Assistant would (discovery, states, availability) and publishes what it would (commands,
// its status). udpmodule's log (--json) tells which datagrams came.

#include "tests/support/broker.h"
#include "tests/support/moduleprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using testsupport::MosquittoBroker;
using testsupport::MqttWatch;

namespace {

// Runs the built bridge end to end and checks it from three sides: retained and live MQTT
// messages, its own JSON log, and the datagrams the module received. The helpers at the top write
// the rules and targets files and derive the topic names that the tests then expect. A test starts
// the broker first, then the module, whose port goes into the targets file, then in most cases a
// watching client, and the bridge after them, so that early messages are seen. Datagrams are
// judged only at the end, with the bridge stopped before the module, because the module's log is
// read once its process has ended.
constexpr const char kNode[] = "testnode";

// The heat pump: a temperature to read, a set point that keeps what is set, a button.
QByteArray heatPumpRules()
{
    // No rule gives soll a value at the start. Only a datagram such as 232901045 stores one, here
    // the three characters 045, and from then on 332901000 is answered with OK 045. Before that
    // the answer holds no number, which discoveryStateAndAvailability uses for its "unexpected"
    // line.
    return "match 332900* answer \"OK 21.5\"\n"
           "match 're:^232901(...)$' store soll={1} answer OK\n"
           "match 332901* answer 'OK {soll}'\n"
           "match 232902* answer OK\n";
}

QByteArray heatPumpTargets(quint16 port)
{
    // A datagram is Befehl, Gruppe, Modul and Wert joined: 3, 32, 900 and 000 give 332900000,
    // which the first rule of heatPumpRules matches. The same port goes in for every %1, so all
    // four entries belong to one module. The last entry has no Lesen, Stellen or Taste and must
    // therefore not become an entity.
    return QStringLiteral("[Wärmepumpe Vorlauf]\n"
                          "Ziel=127.0.0.1\nPort=%1\nBefehl=3\nGruppe=32\nModul=900\nWert=000\n"
                          "Lesen=OK (-?[0-9]+[.,]?[0-9]*)\nEinheit=°C\nKlasse=temperature\nIntervall=1\n"
                          "\n[Soll]\n"
                          "Ziel=127.0.0.1\nPort=%1\nBefehl=3\nGruppe=32\nModul=901\nWert=000\n"
                          "Lesen=OK ([0-9]+)\nErwartet=OK.*\nStellen=10..60\nIntervall=1\n"
                          "\n[Pumpe an]\n"
                          "Ziel=127.0.0.1\nPort=%1\nBefehl=2\nGruppe=32\nModul=902\nWert=001\nTaste=ja\n"
                          "\n[Nur im Fenster]\n"
                          "Ziel=127.0.0.1\nPort=%1\n")
        .arg(port)
        .toUtf8();
}

QString configTopic(const char *component, const char *slug)
{
    // The node id in the path keeps this bridge's configs apart from those of another node on the
    // same broker; ghostsClearedAtStartAndOnReload depends on that. The slug is the entry's name
    // in its topic form, for example pumpe_an for "Pumpe an".
    return QStringLiteral("homeassistant/%1/%2/%3/config").arg(component, kNode, slug);
}

QString moduleTopic(quint16 port)
{
    // Dots and the colon of address and port become underscores, so port 5000 gives
    // udpbridge/module/127_0_0_1_5000/availability. The address is fixed because the modules here
    // listen on 127.0.0.1.
    return QStringLiteral("udpbridge/module/127_0_0_1_%1/availability").arg(port);
}

// The datagrams a module's log (--json) says came, in order.
QStringList datagramsOf(const QByteArray &log)
{
    QStringList datagrams;
    for (const QJsonObject &o : testsupport::jsonLines(log))
        datagrams << o.value("datagram").toString();
    return datagrams;
}

// udpbridge running, its log (--json) in a file.
class Bridge
{
public:
    Bridge(const QString &targets, const MosquittoBroker &broker, const QStringList &more = {},
           const QProcessEnvironment &env = testsupport::utf8Environment())
    {
        // The channels must be set before start. Files also let a test read the log while the
        // bridge runs, with no pipe to drain. The constructor does not wait for a connection, so a
        // test waits for a message or a log line before it relies on one.
        m_process.setStandardErrorFile(m_dir.filePath("log"));
        m_process.setStandardOutputFile(m_dir.filePath("out"));
        m_process.setProcessEnvironment(env);
        // The options in more come last, so a test can give one a second time:
        // commandGoesBeforeWaitingPolls passes --timeout 3000 after the 300 here and needs the
        // later value to count, as its module answers only after 1000 ms.
        m_process.start(QStringLiteral(UDPBRIDGE_PATH),
                        QStringList{"--json", "--targets", targets, "--broker", broker.address(),
                                    "--node-id", kNode, "--timeout", "300"}
                            + more);
    }
    ~Bridge()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Sends the signal and waits for the end: the exit code, -1 when it did not end.
    int stop(int number = SIGTERM)
    {
        // Once QProcess knows the process has ended, processId() is 0, and kill with pid 0 would
        // signal the test's own process group.
        if (m_process.state() != QProcess::NotRunning)
            signal(number);
        return finished();
    }
    int finished(int ms = 10000)
    {
        // A crash, a timeout and a process already known to have finished all give -1, since
        // waitForFinished returns false for the last one too. The exit code can thus be had only
        // once for each Bridge.
        if (!m_process.waitForFinished(ms) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    QByteArray log() const
    {
        // Opened anew at each call, so the result is all that has been written so far, from the
        // start of the run.
        QFile file(m_dir.filePath("log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QList<QJsonObject> lines() const { return testsupport::jsonLines(log()); }
    // The log lines of one event (and entity, when given).
    QList<QJsonObject> lines(const QString &event, const QString &entity = {}) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &o : lines()) {
            // A null entity takes every line of the event, while an empty but non-null string
            // would take only lines whose entity is empty. A last line that is still being written
            // does not parse, becomes an empty object and drops out here; the next call reads it
            // whole.
            if (o.value("event").toString() == event && (entity.isNull() || o.value("entity").toString() == entity))
                found << o;
        }
        return found;
    }
    bool waitForLine(const QString &event, const QString &entity, const QString &outcome, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        // The log is looked at once even when ms is 0. Each pass searches from the beginning, so a
        // line written before the call counts as well; where a test needs a new one, the outcome
        // has to be one that has not occurred yet.
        do {
            for (const QJsonObject &o : lines(event, entity)) {
                if (o.value("outcome").toString() == outcome)
                    return true;
            }
            QThread::msleep(10);
        } while (clock.elapsed() < ms);
        return false;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// A module on a free loopback port, so that tests do not compete for one. With --json its output
// has the form datagramsOf reads.
class Module : public testsupport::ModuleProcess
{
public:
    explicit Module(const QByteArray &rules)
        : ModuleProcess(QStringLiteral(UDPMODULE_PATH), {"--json", "--listen", "127.0.0.1:0"}, rules)
    {
    }
};

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    // Truncate lets the same name be written again, which the reload test uses to change the
    // targets under a running bridge. The file is closed on return, so its content is on disk
    // before the caller passes the path on or sends SIGHUP.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return file.fileName();
}

QJsonObject jsonOf(const std::optional<QByteArray> &payload)
{
    // A missing message and a payload that is not a JSON object both give an empty object, so the
    // comparisons that follow fail with an empty value instead of reading an absent optional.
    return payload ? QJsonDocument::fromJson(*payload).object() : QJsonObject();
}

} // namespace

// Each test builds its own broker and files, so no retained message passes from one to the next
// and any of them can run alone.
class TestUdpbridge : public QObject
{
    Q_OBJECT

private slots:
    void discoveryStateAndAvailability();
    void silentModuleGreysOutItsEntitiesOnly();
    void numberSetSendsPaddedWertThenReads();
    void commandsThatSendNothing();
    void commandGoesBeforeWaitingPolls();
    void homeAssistantRestartBringsEveryConfig();
    void ghostsClearedAtStartAndOnReload();
    void brokerRestartReconnectsAndRepublishes();
    void loginRefusedEndsWithOneLine();
    void tlsFailureEndsWithOneLine();
    void faultyFileStartsNothing();
};

void TestUdpbridge::discoveryStateAndAvailability()
{
    MosquittoBroker broker;
    QVERIFY2(broker.running(), broker.log().constData());
    Module module(heatPumpRules());
    QVERIFY2(module.started(), module.startErr().constData());
    QTemporaryDir dir;
    MqttWatch watch(broker.port());
    Bridge bridge(writeFile(dir, "targets.conf", heatPumpTargets(module.port())), broker);

    QVERIFY2(watch.waitFor("udpbridge/bridge/availability", "online"), bridge.log().constData());
    // The state is what the group in Lesen captures: "OK 21.5" gives 21.5. The configs below are
    // read without a wait of their own, so they have to be out before this first state.
    QVERIFY2(watch.waitFor("udpbridge/waermepumpe_vorlauf/state", "21.5"), bridge.log().constData());
    QVERIFY(watch.waitFor(moduleTopic(module.port()), "online"));

    const QJsonObject sensor = jsonOf(watch.last(configTopic("sensor", "waermepumpe_vorlauf")));
    QCOMPARE(sensor.value("name").toString(), QStringLiteral("Wärmepumpe Vorlauf"));
    QCOMPARE(sensor.value("unique_id").toString(), QStringLiteral("udpbridge_testnode_waermepumpe_vorlauf"));
    QCOMPARE(sensor.value("state_topic").toString(), QStringLiteral("udpbridge/waermepumpe_vorlauf/state"));
    QCOMPARE(sensor.value("unit_of_measurement").toString(), QStringLiteral("°C"));
    QCOMPARE(sensor.value("device_class").toString(), QStringLiteral("temperature"));
    QCOMPARE(sensor.value("state_class").toString(), QStringLiteral("measurement"));
    // In seconds, for an entry with Intervall=1: the value lapses in Home Assistant when no new
    // state comes for three intervals.
    QCOMPARE(sensor.value("expire_after").toInt(), 3);
    QCOMPARE(sensor.value("availability_mode").toString(), QStringLiteral("all"));
    QCOMPARE(sensor.value("availability").toArray(),
             (QJsonArray{QJsonObject{{"topic", "udpbridge/bridge/availability"}},
                         QJsonObject{{"topic", moduleTopic(module.port())}}}));
    const QJsonObject device = sensor.value("device").toObject();
    QCOMPARE(device.value("name").toString(), QStringLiteral("127.0.0.1:%1").arg(module.port()));
    QCOMPARE(device.value("identifiers").toArray(),
             QJsonArray{QStringLiteral("udpbridge_testnode_127_0_0_1_%1").arg(module.port())});
    QCOMPARE(sensor.value("origin").toObject().value("name").toString(), QStringLiteral("udpbridge"));

    const QJsonObject number = jsonOf(watch.last(configTopic("number", "soll")));
    QCOMPARE(number.value("command_topic").toString(), QStringLiteral("udpbridge/soll/set"));
    QCOMPARE(number.value("min").toInt(), 10);
    QCOMPARE(number.value("max").toInt(), 60);
    QCOMPARE(number.value("mode").toString(), QStringLiteral("box"));
    // The same device object, because both entries have the same address and port; Home Assistant
    // groups entities by it.
    QCOMPARE(number.value("device").toObject(), device);
    const QJsonObject button = jsonOf(watch.last(configTopic("button", "pumpe_an")));
    QCOMPARE(button.value("command_topic").toString(), QStringLiteral("udpbridge/pumpe_an/press"));
    QVERIFY(!watch.last(configTopic("sensor", "nur_im_fenster")) && !watch.last(configTopic("button", "nur_im_fenster")));

    // Everything the bridge publishes of its own is retained: a client that comes later sees it.
    MqttWatch later(broker.port());
    // A broker marks a stored message as retained when it hands it to a new subscription, so this
    // takes a client that connects after the bridge has published.
    for (const QString &topic : {QStringLiteral("udpbridge/waermepumpe_vorlauf/state"), configTopic("number", "soll"),
                                 moduleTopic(module.port()), QStringLiteral("udpbridge/bridge/availability")}) {
        QVERIFY2(!later.on(topic).isEmpty() && later.on(topic).first().retained, qPrintable(topic));
    }

    // The Soll module has answered nothing that reads yet: no state, a line in the log.
    QVERIFY(!watch.last("udpbridge/soll/state"));
    QVERIFY(bridge.waitForLine("poll", "soll", "unexpected"));

    // A stop: offline, retained, and exit 0.
    QCOMPARE(bridge.stop(SIGTERM), 0);
    QVERIFY(watch.waitFor("udpbridge/bridge/availability", "offline"));
    MqttWatch after(broker.port());
    // The "none" stands for no message at all and makes that case readable when the comparison
    // fails.
    QCOMPARE(after.last("udpbridge/bridge/availability").value_or("none"), QByteArray("offline"));
    // Only the bridge goes offline: availability_mode "all" greys out every entity.
    QCOMPARE(after.last(moduleTopic(module.port())).value_or("none"), QByteArray("online"));
}

void TestUdpbridge::silentModuleGreysOutItsEntitiesOnly()
{
    MosquittoBroker broker;
    Module first("match * answer \"OK 1\"\n");
    Module second("match * answer \"OK 2\"\n");
    QVERIFY(first.started() && second.started());
    QTemporaryDir dir;
    const QByteArray targets = QStringLiteral("[Eins]\nZiel=127.0.0.1\nPort=%1\nLesen=OK (.*)\nIntervall=1\n"
                                              "[Zwei]\nZiel=localhost\nPort=%2\nLesen=OK (.*)\nIntervall=1\n")
                                   .arg(first.port())
                                   .arg(second.port())
                                   .toUtf8();
    MqttWatch watch(broker.port());
    Bridge bridge(writeFile(dir, "targets.conf", targets), broker);
    QVERIFY2(watch.waitFor(moduleTopic(first.port()), "online"), bridge.log().constData());
    QVERIFY(watch.waitFor(moduleTopic(second.port()), "online"));
    QVERIFY(watch.waitFor("udpbridge/zwei/state", "2"));
    // "localhost" is 127.0.0.1: the same kind of module topic as an address.
    QCOMPARE(jsonOf(watch.last(configTopic("sensor", "zwei"))).value("device").toObject().value("name").toString(),
             QStringLiteral("127.0.0.1:%1").arg(second.port()));

    ::kill(pid_t(first.pid()), SIGSTOP);  // silent: datagrams queue, nothing answers
    QVERIFY2(watch.waitFor(moduleTopic(first.port()), "offline"), bridge.log().constData());
    QVERIFY(bridge.waitForLine("poll", "eins", "no-answer"));
    watch.clear();
    // Longer than Intervall=1, so at least one poll of the second module falls into the window.
    // Its state has to come again although it is unchanged, while its availability is published
    // only on a change.
    QTest::qWait(1500);
    QVERIFY2(watch.on(moduleTopic(second.port())).isEmpty(), "the other module stays as it was");
    QVERIFY(!watch.on("udpbridge/zwei/state").isEmpty());
    QVERIFY(watch.on("udpbridge/eins/state").isEmpty());

    ::kill(pid_t(first.pid()), SIGCONT);
    QVERIFY(watch.waitFor(moduleTopic(first.port()), "online"));
    QVERIFY(watch.waitFor("udpbridge/eins/state", "1"));
}

void TestUdpbridge::numberSetSendsPaddedWertThenReads()
{
    MosquittoBroker broker;
    Module module(heatPumpRules());
    QTemporaryDir dir;
    MqttWatch watch(broker.port());
    Bridge bridge(writeFile(dir, "targets.conf", heatPumpTargets(module.port())), broker);
    QVERIFY2(watch.waitFor("udpbridge/waermepumpe_vorlauf/state", "21.5"), bridge.log().constData());

    watch.publish("udpbridge/soll/set", "45");
    // The value comes back from the module, not from the command: the set stores 045, the read
    // after it gets OK 045, and the state must be the plain number 45.
    QVERIFY2(watch.waitFor("udpbridge/soll/state", "45"), bridge.log().constData());
    watch.publish("udpbridge/pumpe_an/press", "PRESS");
    QVERIFY(bridge.waitForLine("press", "pumpe_an", "answer"));
    QCOMPARE(bridge.stop(), 0);

    const QStringList datagrams = datagramsOf(module.stop().out);
    const qsizetype set = datagrams.indexOf("232901045");
    QVERIFY2(set >= 0, qPrintable(datagrams.join(' ')));
    // The search starts at the set because the entry is also polled every second and an earlier
    // 332901000 would be found first. When none follows, indexOf gives -1 and the comparison
    // fails.
    QVERIFY2(datagrams.indexOf("332901000", set) > set, "the entry is read again after the set");
    QVERIFY(datagrams.contains("232902001"));
    const QList<QJsonObject> sets = bridge.lines("set", "soll");
    QVERIFY(!sets.isEmpty());
    QCOMPARE(sets.first().value("outcome").toString(), QStringLiteral("answer"));
}

void TestUdpbridge::commandsThatSendNothing()
{
    MosquittoBroker broker;
    Module module(heatPumpRules());
    QTemporaryDir dir;
    MqttWatch watch(broker.port());
    // A retained command from before the bridge's start, as a client that got it wrong leaves one.
    watch.publish("udpbridge/soll/set", "30", true);
    Bridge bridge(writeFile(dir, "targets.conf", heatPumpTargets(module.port())), broker);
    QVERIFY2(watch.waitFor("udpbridge/bridge/availability", "online"), bridge.log().constData());
    // Waiting here fixes the place of this line as the first outcome in the list compared below.
    QVERIFY(bridge.waitForLine("set", "soll", "ignored"));

    watch.publish("udpbridge/soll/set", "20");
    // This sets the state that stands. Without it the refusals would have no value to publish
    // again.
    QVERIFY(watch.waitFor("udpbridge/soll/state", "20"));
    watch.clear();
    // Out of range, no number, wider than Wert, retained while running: nothing sent, the state
    // that stands published again.
    for (const QByteArray &payload : {QByteArray("61"), QByteArray("9"), QByteArray("zwanzig"), QByteArray("25.5"),
                                      QByteArray("1000")}) {
        watch.publish("udpbridge/soll/set", payload);
    }
    watch.publish("udpbridge/soll/set", "40", true);
    watch.publish("udpbridge/pumpe_an/press", "PRESS", true);
    // Eight lines: the retained 30 from before the start, the accepted 20, five refusals and the
    // retained 40. The retained press is logged under its own event and does not count here.
    QVERIFY(watch.waitUntil([&] { return bridge.lines("set", "soll").size() >= 8; }, 10000));
    // The empty retained payload that clears a retained command: no line.
    watch.publish("udpbridge/soll/set", "", true);
    watch.publish("udpbridge/pumpe_an/press", "", true);
    // A line that must not appear cannot be waited for, so this leaves time for one to show up.
    QTest::qWait(300);
    QCOMPARE(bridge.stop(), 0);

    const QStringList datagrams = datagramsOf(module.stop().out);
    // Sets and presses both begin with 2329, such as 232901020 and 232902001, so this one
    // comparison shows that the 20 was the only command that reached the module.
    QCOMPARE(datagrams.filter(QRegularExpression("^2329")), QStringList{"232901020"});
    QVERIFY(!datagrams.contains("232902001"));
    QList<QJsonObject> sets = bridge.lines("set", "soll");
    QStringList outcomes;
    for (const QJsonObject &o : sets)
        outcomes << o.value("outcome").toString();
    QCOMPARE(outcomes, (QStringList{"ignored", "answer", "refused", "refused", "refused", "refused", "refused", "ignored"}));
    QCOMPARE(bridge.lines("press").size(), 1);
    // Each refusal published the state that stands.
    QVERIFY(watch.on("udpbridge/soll/state").size() >= 4);
    for (const MqttWatch::Message &m : watch.on("udpbridge/soll/state"))
        QCOMPARE(m.payload, QByteArray("20"));
}

void TestUdpbridge::commandGoesBeforeWaitingPolls()
{
    MosquittoBroker broker;
    // Every get takes a second: the polls of the four entries wait one behind the other.
    Module module("match 3* delay 1000 answer \"OK 5\"\nmatch 2* answer OK\n");
    QTemporaryDir dir;
    // Wert=00 is two digits wide, so 45 goes out as 45 and the datagram is 23290145. With
    // Intervall=60 no entry comes due a second time during the test, which is what allows the
    // exact list at the end.
    QByteArray targets = QStringLiteral("[Soll]\nZiel=127.0.0.1\nPort=%1\nModul=901\nWert=00\n"
                                        "Lesen=OK ([0-9]+)\nStellen=0..99\nIntervall=60\n")
                             .arg(module.port())
                             .toUtf8();
    for (const char *modul : {"910", "911", "912"}) {
        // Befehl, Gruppe and Wert are left out, and the expected datagrams show what is used then:
        // 3, 32 and 090, as in 332910090.
        targets += QStringLiteral("[Sensor %1]\nZiel=127.0.0.1\nPort=%2\nModul=%1\nLesen=OK ([0-9]+)\nIntervall=60\n")
                       .arg(QLatin1String(modul))
                       .arg(module.port())
                       .toUtf8();
    }
    MqttWatch watch(broker.port());
    Bridge bridge(writeFile(dir, "targets.conf", targets), broker, {"--timeout", "3000"});
    QVERIFY2(watch.waitFor("udpbridge/bridge/availability", "online"), bridge.log().constData());
    // The first read, 33290100, is still waiting for its answer at this point, which takes a
    // second, so the set arrives while the other three polls are queued.
    watch.publish("udpbridge/soll/set", "45");
    // The last entry of the file is polled last, so its state means that all six exchanges are
    // done.
    QVERIFY2(watch.waitFor("udpbridge/sensor_912/state", "5"), bridge.log().constData());
    QCOMPARE(bridge.stop(), 0);
    // The set and the read after it go before the polls that wait; each in its turn, one at a
    // time.
    QCOMPARE(datagramsOf(module.stop().out),
             (QStringList{"33290100", "23290145", "33290100", "332910090", "332911090", "332912090"}));
}

void TestUdpbridge::homeAssistantRestartBringsEveryConfig()
{
    MosquittoBroker broker;
    Module module(heatPumpRules());
    QTemporaryDir dir;
    MqttWatch watch(broker.port());
    Bridge bridge(writeFile(dir, "targets.conf", heatPumpTargets(module.port())), broker);
    QVERIFY2(watch.waitFor("udpbridge/waermepumpe_vorlauf/state", "21.5"), bridge.log().constData());
    watch.clear();
    // Home Assistant announces its own start on this topic. The watch was cleared just before, so
    // the messages awaited below can only be ones that came afterwards.
    watch.publish("homeassistant/status", "online");
    QVERIFY(watch.waitUntil([&] {
        return watch.last(configTopic("sensor", "waermepumpe_vorlauf")) && watch.last(configTopic("number", "soll"))
            && watch.last(configTopic("button", "pumpe_an")) && watch.last("udpbridge/waermepumpe_vorlauf/state")
            && watch.last("udpbridge/bridge/availability") == "online";
    }, 5000));
    QVERIFY(bridge.waitForLine("republish", "homeassistant/status", "online"));
}

void TestUdpbridge::ghostsClearedAtStartAndOnReload()
{
    MosquittoBroker broker;
    Module module(heatPumpRules());
    QTemporaryDir dir;
    MqttWatch watch(broker.port());
    // Left by an earlier run: an entry since removed, and Soll when it was a sensor.
    watch.publish(configTopic("sensor", "alt"), "{\"name\":\"Alt\"}", true);
    watch.publish("udpbridge/alt/state", "7", true);
    // The slug is still in the targets file, but as a number. A ghost is thus told by component
    // and slug together: this config has to go while the number's config stays.
    watch.publish(configTopic("sensor", "soll"), "{\"name\":\"Soll\"}", true);
    watch.publish("homeassistant/sensor/othernode/alt/config", "{\"name\":\"Alt\"}", true);
    const QString targets = writeFile(dir, "targets.conf", heatPumpTargets(module.port()));
    Bridge bridge(targets, broker);
    // An empty retained payload deletes the stored message at the broker, and an empty config
    // makes Home Assistant drop the entity.
    QVERIFY2(watch.waitFor(configTopic("sensor", "alt"), ""), bridge.log().constData());
    QVERIFY(watch.waitFor("udpbridge/alt/state", ""));
    QVERIFY(watch.waitFor(configTopic("sensor", "soll"), ""));
    QVERIFY(watch.last(configTopic("number", "soll")).value_or("").startsWith('{'));
    // One message is the test's own; a clearing by the bridge would be a second.
    QVERIFY2(watch.on("homeassistant/sensor/othernode/alt/config").size() == 1, "another node's are its own");

    // Vorlauf removed from the file, then SIGHUP.
    QVERIFY(watch.waitFor("udpbridge/waermepumpe_vorlauf/state", "21.5"));
    QByteArray text = heatPumpTargets(module.port());
    // The Vorlauf section is the first in the text, so cutting everything before [Soll] removes
    // just that entry.
    text.remove(0, text.indexOf("[Soll]"));
    writeFile(dir, "targets.conf", text);
    bridge.signal(SIGHUP);
    QVERIFY2(watch.waitFor(configTopic("sensor", "waermepumpe_vorlauf"), ""), bridge.log().constData());
    QVERIFY(watch.waitFor("udpbridge/waermepumpe_vorlauf/state", ""));
    QVERIFY(watch.last(configTopic("number", "soll")).value_or("").startsWith('{'));

    // A faulty file keeps the one in use, with its line in the log.
    writeFile(dir, "targets.conf", text + "[Kaputt]\nStellen=9..1\n");
    watch.clear();
    bridge.signal(SIGHUP);
    QVERIFY(bridge.waitForLine("reload", targets, "kept"));
    bool named = false;
    // The value has to begin with the path of the file and a colon, so that the log says where the
    // fault is.
    for (const QJsonObject &o : bridge.lines("reload"))
        named = named || o.value("value").toString().startsWith(targets + ':');
    QVERIFY2(named, bridge.log().constData());
    QTest::qWait(300);
    // A reload that is turned down must not publish the configs again.
    QVERIFY(watch.on(configTopic("number", "soll")).isEmpty());
    QCOMPARE(bridge.stop(), 0);
}

void TestUdpbridge::brokerRestartReconnectsAndRepublishes()
{
    MosquittoBroker broker;
    Module module(heatPumpRules());
    QTemporaryDir dir;
    Bridge bridge(writeFile(dir, "targets.conf", heatPumpTargets(module.port())), broker);
    {
        MqttWatch watch(broker.port());
        QVERIFY2(watch.waitFor("udpbridge/waermepumpe_vorlauf/state", "21.5"), bridge.log().constData());
    }
    broker.stop();  // no persistence: the broker forgets every retained message
    QVERIFY(bridge.waitForLine("connect", broker.address(), "offline"));
    QTest::qWait(1500);  // polls go on meanwhile
    QVERIFY(broker.start());
    // The restarted broker begins empty, so whatever this new client sees was published by the
    // bridge after it reconnected.
    MqttWatch watch(broker.port());
    QVERIFY2(watch.waitFor("udpbridge/bridge/availability", "online", 15000), bridge.log().constData());
    QVERIFY(watch.waitUntil([&] {
        return watch.last(configTopic("sensor", "waermepumpe_vorlauf")) && watch.last(moduleTopic(module.port())) == "online"
            && watch.last("udpbridge/waermepumpe_vorlauf/state") == "21.5";
    }, 5000));
    // A lower bound, because attempts made while the broker was down may add lines between the
    // first and the last.
    QVERIFY(bridge.lines("connect", broker.address()).size() >= 3);  // online, offline, ..., online
    QCOMPARE(bridge.stop(), 0);
}

void TestUdpbridge::loginRefusedEndsWithOneLine()
{
    MosquittoBroker broker({{{QStringLiteral("bridge"), QStringLiteral("richtig")}}, {}});
    QVERIFY2(broker.running(), broker.log().constData());
    QTemporaryDir dir;
    const QString targets = writeFile(dir, "targets.conf", "");

    QProcessEnvironment env = testsupport::utf8Environment();
    env.insert("UDPBRIDGE_PASSWORD", "falsch");
    Bridge wrong(targets, broker, {"--user", "bridge"}, env);
    // No signal is sent: the bridge has to give up by itself. The single connect line checked
    // below shows that it does not try again after a refusal.
    QCOMPARE(wrong.finished(), 1);
    const QList<QJsonObject> lines = wrong.lines("connect");
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("outcome").toString(), QStringLiteral("refused"));
    QVERIFY2(!wrong.log().contains("falsch"), "the password is never logged");

    // From a file only its owner reads, the right one.
    const QString file = writeFile(dir, "password", "richtig\n");
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Bridge right(targets, broker, {"--user", "bridge", "--password-file", file});
    QVERIFY2(right.waitForLine("connect", broker.address(), "online"), right.log().constData());
    // A warning about the password file would be a "start" line with the file as its entity.
    QVERIFY(right.lines("start", file).isEmpty());  // no warning
    QCOMPARE(right.stop(), 0);
}

void TestUdpbridge::tlsFailureEndsWithOneLine()
{
    QTemporaryDir tls;
    QVERIFY2(testsupport::makeTlsFiles(tls.path()), "openssl could not make the certificates");
    MosquittoBroker broker({{}, tls.path()});
    QVERIFY2(broker.running(), broker.log().constData());
    QTemporaryDir dir;
    const QString targets = writeFile(dir, "targets.conf", "");

    // A broker whose certificate no authority of the file signed: one line, exit 1.
    Bridge wrong(targets, broker, {"--cafile", tls.filePath("other-ca.pem")});
    QCOMPARE(wrong.finished(), 1);
    const QList<QJsonObject> lines = wrong.lines("connect");
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("outcome").toString(), QStringLiteral("tls"));

    Bridge right(targets, broker, {"--cafile", tls.filePath("ca.pem")});
    QVERIFY2(right.waitForLine("connect", broker.address(), "online"), right.log().constData());
    QCOMPARE(right.stop(), 0);
}

void TestUdpbridge::faultyFileStartsNothing()
{
    MosquittoBroker broker;
    QTemporaryDir dir;
    const QString targets = writeFile(dir, "targets.conf",
                                      "[Vorlauf 1]\nLesen=(.*)\n[Vorlauf-1]\nLesen=(.*)\n");
    MqttWatch watch(broker.port());
    Bridge bridge(targets, broker);
    QCOMPARE(bridge.finished(), 64);
    QVERIFY2(bridge.log().contains((targets + ":3: ").toUtf8()), bridge.log().constData());
    // The client was connected before the bridge started, so an empty list means that nothing was
    // published at any time, not even an availability.
    QVERIFY(watch.messages().isEmpty());
}

// A QCoreApplication is enough for qWait and needs no display. The moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUdpbridge)
#include "tst_udpbridge.moc"
