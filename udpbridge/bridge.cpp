/*
 * Polls modules over UDP, publishes what they answer to an MQTT broker as retained states next to
 * their discovery configs, and turns set and press messages from the broker into datagrams.
 * Everything runs from one epoll loop in Bridge::run(), which serves stop signals, the broker's
 * socket, the module queue and a heap of timers. A poll timer or a command submits an ExchangeJob
 * to the queue, and the job's done callback updates the remembered states and publishes them.
 * Entities can be replaced while jobs and timers are under way, so both carry a generation number
 * that is checked before their index is used. Module polling goes on while the broker is away; the
 * next connection is served from what was remembered.
 */
#include "udpbridge/bridge.h"

#include "udpbridge/discovery.h"
#include "udpbridge/queue.h"

#include "core/clock.h"
#include "core/command.h"
#include "core/text.h"
#include "net/udpsocket.h"
#include "runtime/stopsignals.h"

#include <QHash>
#include <QSet>

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <queue>
#include <stdexcept>
#include <vector>

namespace udpbridge {

namespace {

constexpr qint64 kMs = 1000000;
constexpr qint64 kSecond = 1000 * kMs;
constexpr qint64 kFirstBackoffNs = kSecond;
constexpr qint64 kLastBackoffNs = 60 * kSecond;
constexpr qint64 kScanNs = kSecond;  // the wait for retained configs

// The tags tell run() whose descriptor an epoll event belongs to. The queue is given 16 as the
// base for its own tags, so the numbers below it are left to the bridge.
constexpr quint64 kSignalTag = 1;
constexpr quint64 kMqttTag = 2;
constexpr quint64 kQueueTagBase = 16;

// The same poll: the same datagram to the same module, as often.
bool sameExchange(const Entity &a, const Entity &b)
{
    // The slug is not compared here, because use() has already matched the two entries by it. The
    // datagrams are compared as built, so entries whose fields give the same bytes count as the
    // same.
    return a.component == b.component && a.address == b.address && a.port == b.port
        && a.intervalNs == b.intervalNs
        && core::commandDatagram(a.request.fields) == core::commandDatagram(b.request.fields);
}

// m_entities, m_polled and m_bySlug belong together: one index means the same entity in all three,
// and use() replaces them in one go. An index kept beyond the current call is valid only together
// with the generation it was taken in.
class Bridge
{
public:
    Bridge(const BridgeSettings &settings, Log &log);
    ~Bridge();
    int run(LoadedEntities first);

private:
    enum class TimerKind { Poll, Reconnect, Tick, ScanEnd };
    struct Timer
    {
        qint64 at;
        quint64 sequence;  // timers of the same moment in the order they were set
        TimerKind kind;
        int index;
        // Compared when the timer fires: Poll against m_generation, Reconnect against
        // m_reconnectGeneration, ScanEnd against m_scanGeneration. A Tick carries 0 and is not
        // checked.
        quint64 generation;
        bool operator>(const Timer &other) const
        {
            return at != other.at ? at > other.at : sequence > other.sequence;
        }
    };
    // What the bridge keeps of an entity while it is in use.
    struct Polled
    {
        // Also tells the valid poll timer from a superseded one: a Poll timer whose time differs
        // from this value is dropped. Stays 0 for an entity that is not polled.
        qint64 nextAt = 0;    // monotonic: the next point of its schedule
        bool pending = false;  // a poll waits or runs
        // The schedule runs from when the first poll left, not from when it was due: at the
        // start a thousand first polls wait behind each other and behind the connect, and the
        // points after them should not keep that wait.
        bool anchored = false;
        QByteArray stateTopic;   // made once: a state is published at every poll
        QByteArray configTopic;
        QByteArray config;
        QByteArray datagram;     // the poll's
    };
    // Unknown has to stay the first enumerator: a new entry in m_modules starts as the zero value,
    // and moduleAnswered() relies on it differing from both real states.
    enum class Availability { Unknown, Online, Offline };

    void use(LoadedEntities loaded);
    void schedule(qint64 at, TimerKind kind, int index, quint64 generation);
    void handleTimers(qint64 now);
    void handleSignal();
    void watchMqtt();

    // The broker.
    void connected();
    void refused(const QString &reason);
    void lost(const QString &reason, bool tls);
    void retryLater();
    void message(const MqttClient::Message &message);
    void subscribed(int mid);
    void publishAll();
    void publishConfig(int index);
    void publishState(int index);
    void startScan();
    void endScan();

    // The modules.
    void poll(int index, bool command);
    void set(int index, const QByteArray &payload);
    void press(int index);
    void moduleAnswered(quint32 address, quint16 port, bool online);
    ExchangeJob jobFor(const Entity &entity, const QByteArray &datagram, bool command);
    const Entity *current(const QString &slug, quint64 generation) const;
    // The generation has to be checked before the index is used, since after a reload the index
    // may name another entity or lie past the end of the list.
    const Entity *current(int index, quint64 generation) const
    {
        return generation == m_generation ? &m_entities[index] : nullptr;
    }

    void logLine(const QString &event, const QString &entity, const QString &outcome,
                 const QString &value = {}, bool number = false, const QString &detail = {});
    QString brokerName() const;

    // References into the caller's settings, as is m_topics: the settings have to outlive the
    // bridge.
    const BridgeSettings &m_settings;
    Log &m_log;
    const Topics &m_topics;
    net::PosixSockets m_systemSockets;
    int m_epoll = -1;
    runtime::StopSignals m_signals;
    std::unique_ptr<ModuleQueue> m_queue;
    std::unique_ptr<MqttClient> m_mqtt;
    int m_mqttFd = -1;
    quint32 m_mqttEvents = 0;

    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    quint64 m_timerSequence = 0;

    QList<Entity> m_entities;
    std::vector<Polled> m_polled;
    QHash<QString, int> m_bySlug;
    QString m_path;
    quint64 m_generation = 0;  // of the entities in use
    QHash<QString, QString> m_states;  // by slug: the last value read
    // Keyed by address and port, not by entity, so several entities on one module share an entry.
    // A reload leaves it as it is.
    QHash<quint64, Availability> m_modules;

    bool m_everConnected = false;
    qint64 m_backoffNs = kFirstBackoffNs;
    quint64 m_reconnectGeneration = 0;
    // A scan is owed. It starts out true for the first connection and is set again by a reload; if
    // the broker is away at that moment, connected() starts the scan later.
    bool m_scanWanted = true;
    bool m_scanning = false;
    int m_scanMarker = -1;
    quint64 m_scanGeneration = 0;
    QList<QPair<QString, QString>> m_found;  // component, slug of retained configs

    int m_exitCode = -1;  // set: the loop ends
};

Bridge::Bridge(const BridgeSettings &settings, Log &log)
    : m_settings(settings), m_log(log), m_topics(settings.topics)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        throw std::runtime_error("epoll_create1");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kSignalTag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_signals.descriptor(), &event);
    // The queue gets the epoll descriptor to work with, so it can only be made once that exists.
    m_queue = std::make_unique<ModuleQueue>(
        m_epoll, kQueueTagBase, settings.sockets ? *settings.sockets : m_systemSockets);

    MqttClient::Events events;
    events.connected = [this] { connected(); };
    events.refused = [this](const QString &reason) { refused(reason); };
    events.lost = [this](const QString &reason, bool tls) { lost(reason, tls); };
    events.message = [this](const MqttClient::Message &m) { message(m); };
    events.subscribed = [this](int mid) { subscribed(mid); };
    MqttClient::Settings mqtt = settings.mqtt;
    // The broker publishes the will when the connection breaks without a proper disconnect, so the
    // bridge shows as offline even after a crash. A normal stop discards the will, which is why
    // handleSignal() publishes the same payload itself.
    mqtt.willTopic = m_topics.bridgeAvailability();
    mqtt.willPayload = "offline";
    m_mqtt = std::make_unique<MqttClient>(mqtt, std::move(events));
}

Bridge::~Bridge()
{
    // The client's callbacks reach into this object and the queue was given m_epoll, so both go
    // before the descriptor is closed.
    m_mqtt.reset();
    m_queue.reset();
    ::close(m_epoll);
}

QString Bridge::brokerName() const
{
    return m_settings.mqtt.host + u':' + QString::number(m_settings.mqtt.port);
}

void Bridge::logLine(const QString &event, const QString &entity, const QString &outcome,
                     const QString &value, bool number, const QString &detail)
{
    m_log.write(LogLine{event, entity, outcome, value, number, detail});
}

// The heap has no way to cancel a timer. Whoever makes one obsolete changes the generation or
// nextAt instead, and handleTimers() throws the old one away when it comes up.
void Bridge::schedule(qint64 at, TimerKind kind, int index, quint64 generation)
{
    m_timers.push(Timer{at, m_timerSequence++, kind, index, generation});
}

int Bridge::run(LoadedEntities first)
{
    // The entities have to be in place before the connect, because connected() publishes all of
    // them.
    use(std::move(first));
    logLine(QStringLiteral("start"), m_path.isEmpty() ? QStringLiteral("built-in list") : m_path,
            QStringLiteral("loaded"), QString::number(m_entities.size()), true);
    QString reason;
    bool tls = false;
    // A connect that fails right here ends the run with 1 and no retry. Failures reported later
    // through refused() or lost() are judged there.
    if (!m_mqtt->connect(&reason, &tls)) {
        logLine(QStringLiteral("connect"), brokerName(), tls ? QStringLiteral("tls") : QStringLiteral("failure"),
                {}, false, reason);
        return 1;
    }
    // The first tick; each one sets the next, so the client is served about once a second even
    // when nothing else happens.
    schedule(core::monotonicNs() + kSecond, TimerKind::Tick, 0, 0);

    // More than 256 ready descriptors are no loss: the bridge registers its own without edge
    // triggering, so what did not fit is reported at the next wait.
    std::vector<epoll_event> events(256);
    m_log.setHolding(true);
    while (m_exitCode < 0) {
        // The client and the log are held while events are handled and let go once per round,
        // before the loop may block. Without this step, what a round produced could sit there
        // until the next wakeup.
        m_mqtt->release();
        m_log.flush();
        watchMqtt();
        qint64 wakeAt = m_timers.empty() ? core::monotonicNs() + kSecond : m_timers.top().at;
        if (const std::optional<qint64> due = m_queue->nextDueAt())
            wakeAt = std::min(wakeAt, *due);
        const qint64 waitNs = std::max<qint64>(0, wakeAt - core::monotonicNs());
        // Rounded up to whole milliseconds: 1500000 ns become 2 ms. Rounding down would wake the
        // loop before the timer is due and make it spin with a timeout of 0 for the last fraction.
        // The cap of one minute also keeps the value within an int.
        const int timeoutMs = int(std::min<qint64>((waitNs + kMs - 1) / kMs, 60000));
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), timeoutMs);
        // An interrupted wait leaves n at -1: the loop over the events is skipped, and the due
        // work below still gets its turn.
        if (n < 0 && errno != EINTR)
            throw std::runtime_error("epoll_wait");
        m_mqtt->hold();
        for (int i = 0; i < n && m_exitCode < 0; ++i) {
            const quint64 tag = events[std::size_t(i)].data.u64;
            const quint32 what = events[std::size_t(i)].events;
            if (tag == kSignalTag) {
                handleSignal();
            } else if (tag == kMqttTag) {
                if (what & (EPOLLIN | EPOLLERR | EPOLLHUP))
                    m_mqtt->readable();
                // readable() may have found the connection gone, so the descriptor is asked for
                // again before writing.
                if ((what & EPOLLOUT) && m_mqtt->descriptor() >= 0)
                    m_mqtt->writable();
            } else if (m_queue->owns(tag)) {
                m_queue->readable(tag, core::now());
            }
        }
        if (m_exitCode >= 0)
            break;
        // Due work comes after the sockets were read, so an answer that has already arrived is
        // handled first.
        m_queue->due(core::now());
        handleTimers(core::monotonicNs());
    }
    // The loop is normally left with the client still held, so the offline message and the
    // disconnect of a stop have to be let go here.
    m_mqtt->release();
    m_log.flush();
    m_log.setHolding(false);
    return m_exitCode;
}

void Bridge::watchMqtt()
{
    const int fd = m_mqtt->descriptor();
    const quint32 wanted = fd < 0 ? 0 : EPOLLIN | (m_mqtt->wantsWrite() ? quint32(EPOLLOUT) : 0);
    // Called before every wait, so the usual case of no change costs no system call. A change of
    // events is done as remove and add, the same path as a new descriptor.
    if (fd == m_mqttFd && wanted == m_mqttEvents)
        return;
    if (m_mqttFd >= 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_mqttFd, nullptr);  // fails when it was closed
    m_mqttFd = fd;
    m_mqttEvents = wanted;
    if (fd >= 0) {
        epoll_event event{};
        event.events = wanted;
        event.data.u64 = kMqttTag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }
}

void Bridge::handleTimers(qint64 now)
{
    // The time is fixed on entry and the timers set again in here lie after it, so the loop comes
    // to an end even when handling takes long.
    while (!m_timers.empty() && m_timers.top().at <= now && m_exitCode < 0) {
        const Timer timer = m_timers.top();
        m_timers.pop();
        switch (timer.kind) {
        case TimerKind::Poll: {
            if (timer.generation != m_generation)
                break;
            Polled &p = m_polled[std::size_t(timer.index)];
            // Anchoring moved the schedule after this timer was set; the timer for the new point
            // is already in the heap.
            if (p.nextAt != timer.at)
                break;
            // The next point of the fixed schedule; points missed are not made up for.
            const qint64 interval = m_entities[timer.index].intervalNs;
            p.nextAt += interval;
            // Jumps to the first point after now. With an interval of 10 s, a timer for 100 s
            // handled at 135 s first gives 110, then adds (25 / 10 + 1) * 10 = 30 and lands on
            // 140. The division needs an interval above zero.
            if (p.nextAt <= now)
                p.nextAt += ((now - p.nextAt) / interval + 1) * interval;
            schedule(p.nextAt, TimerKind::Poll, timer.index, m_generation);
            // A module slower than its interval skips points instead of piling up jobs in the
            // queue.
            if (!p.pending)
                poll(timer.index, false);
            break;
        }
        case TimerKind::Reconnect:
            // Only the timer of the latest failure counts, and only while there is still no
            // connection.
            if (timer.generation == m_reconnectGeneration && !m_mqtt->isConnected()) {
                m_mqtt->reconnect();
            }
            break;
        case TimerKind::Tick:
            m_mqtt->tick();
            schedule(now + kSecond, TimerKind::Tick, 0, 0);
            break;
        case TimerKind::ScanEnd:
            if (m_scanning && timer.generation == m_scanGeneration)
                endScan();
            break;
        }
    }
}

void Bridge::handleSignal()
{
    // Several signals may be waiting, so they are taken until none is left. A reload goes on to
    // the next one; any other signal stops the bridge.
    for (int signal = m_signals.take(); signal != 0; signal = m_signals.take()) {
        if (signal == SIGHUP) {
            LoadedEntities loaded = m_settings.load();
            // A single problem rejects the whole reload: use() is not reached, and schedules,
            // states and running jobs go on untouched.
            if (!loaded.problems.isEmpty()) {
                for (const QString &problem : loaded.problems)
                    logLine(QStringLiteral("reload"), loaded.path, QStringLiteral("fault"), problem);
                logLine(QStringLiteral("reload"), loaded.path, QStringLiteral("kept"),
                        QString::number(m_entities.size()), true, QStringLiteral("the entities in use stay"));
                continue;
            }
            use(std::move(loaded));
            logLine(QStringLiteral("reload"), m_path.isEmpty() ? QStringLiteral("built-in list") : m_path,
                    QStringLiteral("loaded"), QString::number(m_entities.size()), true);
            m_scanWanted = true;
            if (m_mqtt->isConnected()) {
                publishAll();
                startScan();
            }
            continue;
        }
        logLine(QStringLiteral("stop"), {}, QString::fromLatin1(runtime::signalName(signal)));
        if (m_mqtt->isConnected()) {
            m_mqtt->publish(m_topics.bridgeAvailability(), "offline", true);
            m_mqtt->disconnect();
        }
        m_exitCode = 0;
        return;
    }
}

void Bridge::use(LoadedEntities loaded)
{
    // An entry that stays as it was keeps its schedule and its state; every other is read now.
    QHash<QString, qint64> kept;
    // The old schedule has to be saved before m_polled is assigned anew below.
    for (int i = 0; i < m_entities.size(); ++i)
        kept.insert(m_entities[i].slug, m_polled[std::size_t(i)].nextAt);
    const QList<Entity> old = std::move(m_entities);
    const QHash<QString, int> oldBySlug = std::move(m_bySlug);
    // From here on the poll timers in the heap and the done callbacks of jobs under way are out of
    // date and do nothing. That is why pending may start as false for every entry.
    ++m_generation;
    m_entities = std::move(loaded.entities);
    m_path = loaded.path;
    m_bySlug.clear();
    m_polled.assign(std::size_t(m_entities.size()), Polled{});
    QHash<QString, QString> states;
    const qint64 now = core::monotonicNs();
    for (int i = 0; i < m_entities.size(); ++i) {
        const Entity &entity = m_entities[i];
        m_bySlug.insert(entity.slug, i);
        Polled &p = m_polled[std::size_t(i)];
        p.stateTopic = m_topics.state(entity.slug).toUtf8();
        p.configTopic = m_topics.config(entity.component, entity.slug).toUtf8();
        p.config = discoveryConfig(entity, m_topics, m_settings.version);
        // Made for every entity, polled or not: press() sends it too, and so does the read after a
        // set.
        p.datagram = core::commandDatagram(entity.request.fields);
        if (!entity.polled())
            continue;
        const auto was = oldBySlug.constFind(entity.slug);
        const bool same = was != oldBySlug.cend() && sameExchange(old[*was], entity);
        // The state is carried over only for an unchanged exchange. After a change of address,
        // say, the old value may come from another module, so it is forgotten until the next
        // answer.
        if (same && m_states.contains(entity.slug))
            states.insert(entity.slug, m_states.value(entity.slug));
        // A kept point may already lie in the past; handleTimers() then polls once and moves on to
        // the next point after now.
        const qint64 at = same ? kept.value(entity.slug) : now;
        m_polled[std::size_t(i)].nextAt = at;
        m_polled[std::size_t(i)].anchored = same;
        schedule(at, TimerKind::Poll, i, m_generation);
    }
    m_states = states;
}

const Entity *Bridge::current(const QString &slug, quint64 generation) const
{
    if (generation != m_generation)
        return nullptr;
    const auto it = m_bySlug.constFind(slug);
    return it == m_bySlug.cend() ? nullptr : &m_entities[*it];
}

// ---- the broker ----

void Bridge::connected()
{
    m_everConnected = true;
    m_backoffNs = kFirstBackoffNs;
    logLine(QStringLiteral("connect"), brokerName(), QStringLiteral("online"));
    m_mqtt->subscribe(m_topics.commandFilter("set"), true);
    m_mqtt->subscribe(m_topics.commandFilter("press"), true);
    m_mqtt->subscribe(m_topics.status(), false);
    // Everything is sent again at each connection, since states and availabilities may have
    // changed while the broker was away.
    publishAll();
    if (m_scanWanted)
        startScan();
}

void Bridge::refused(const QString &reason)
{
    // A refusal before the first success ends the run with 1, as waiting would hardly cure wrong
    // settings. Once a connection has worked, the refusal is taken as passing and tried again.
    if (!m_everConnected) {
        logLine(QStringLiteral("connect"), brokerName(), QStringLiteral("refused"), {}, false, reason);
        m_exitCode = 1;
        return;
    }
    logLine(QStringLiteral("connect"), brokerName(), QStringLiteral("refused"), {}, false,
            reason + QStringLiteral("; again in %1 s").arg(m_backoffNs / kSecond));
    retryLater();
}

void Bridge::lost(const QString &reason, bool tls)
{
    // A scan cannot outlive its connection; its end timer then finds nothing to do and clears no
    // topics.
    m_scanning = false;
    // Only a TLS failure is final before the first connection. A broker that cannot be reached yet
    // is tried again, even at the start.
    if (tls && !m_everConnected) {
        logLine(QStringLiteral("connect"), brokerName(), QStringLiteral("tls"), {}, false, reason);
        m_exitCode = 1;
        return;
    }
    logLine(QStringLiteral("connect"), brokerName(), QStringLiteral("offline"), {}, false,
            reason + QStringLiteral("; again in %1 s").arg(m_backoffNs / kSecond));
    retryLater();
}

void Bridge::retryLater()
{
    ++m_reconnectGeneration;
    schedule(core::monotonicNs() + m_backoffNs, TimerKind::Reconnect, 0, m_reconnectGeneration);
    // Doubled after use, so the log lines above name the wait that really follows: 1, 2, 4, 8, 16,
    // 32, then 60 s for good. connected() sets it back to 1 s.
    m_backoffNs = std::min(m_backoffNs * 2, kLastBackoffNs);
}

void Bridge::publishConfig(int index)
{
    const Polled &p = m_polled[std::size_t(index)];
    m_mqtt->publish(p.configTopic, p.config, true);
}

void Bridge::publishState(int index)
{
    // An entity that has not been read yet has no entry, and nothing is published for it rather
    // than an empty value.
    const auto it = m_states.constFind(m_entities[index].slug);
    if (it != m_states.cend())
        m_mqtt->publish(m_polled[std::size_t(index)].stateTopic, it->toLatin1(), true, MqttClient::Qos::AtMostOnce);
}

void Bridge::publishAll()
{
    m_mqtt->publish(m_topics.bridgeAvailability(), "online", true);
    for (int i = 0; i < m_entities.size(); ++i)
        publishConfig(i);
    for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it) {
        if (*it == Availability::Unknown)
            continue;
        // Undoes the key made in moduleAnswered(): the upper bits are the address, the lowest 16
        // the port.
        m_mqtt->publish(m_topics.moduleAvailability(quint32(it.key() >> 16), quint16(it.key())),
                        *it == Availability::Online ? "online" : "offline", true);
    }
    for (int i = 0; i < m_entities.size(); ++i)
        publishState(i);
}

// Looks for retained configs that no entity in use accounts for, such as those of entries since
// removed from the list. The scan ends with the marker's answer or after a second, whichever comes
// first.
void Bridge::startScan()
{
    m_scanWanted = false;
    m_scanning = true;
    m_found.clear();
    ++m_scanGeneration;
    m_mqtt->subscribe(m_topics.configFilter(), false);
    // The broker sends the retained messages of a subscription before it answers the next one:
    // the marker's answer says that all of them are here.
    m_scanMarker = m_mqtt->subscribe(m_topics.prefix + QStringLiteral("/bridge/scan"), false);
    schedule(core::monotonicNs() + kScanNs, TimerKind::ScanEnd, 0, m_scanGeneration);
}

void Bridge::endScan()
{
    // Cleared first, so that the other of the two ends, marker or timer, does nothing when it
    // follows.
    m_scanning = false;
    m_mqtt->unsubscribe(m_topics.configFilter());
    m_mqtt->unsubscribe(m_topics.prefix + QStringLiteral("/bridge/scan"));
    for (const auto &[component, slug] : std::as_const(m_found)) {
        const Entity *entity = current(slug, m_generation);
        if (entity && componentName(entity->component) == component)
            continue;
        const QString topic = m_topics.discovery + u'/' + component + u'/' + m_topics.node + u'/'
            + slug + QStringLiteral("/config");
        // An empty retained message makes the broker delete the stored one.
        m_mqtt->publish(topic, QByteArray(), true);
        // The state topic depends on the slug alone. If an entity kept its slug but changed its
        // component, the old config goes, while the state topic is still in use and has to stay.
        if (!entity)
            m_mqtt->publish(m_topics.state(slug), QByteArray(), true);
        logLine(QStringLiteral("ghost"), slug, QStringLiteral("cleared"), {}, false, topic);
    }
    m_found.clear();
}

void Bridge::subscribed(int mid)
{
    if (m_scanning && mid == m_scanMarker)
        endScan();
}

void Bridge::message(const MqttClient::Message &message)
{
    const TopicMeaning meaning = meaningOf(m_topics, message.topic);
    switch (meaning.kind) {
    case TopicMeaning::Kind::Other:
        return;
    case TopicMeaning::Kind::Config:
        // Only stored messages count; a config that arrives live is none left over from before. An
        // empty payload is a config being deleted.
        if (m_scanning && message.retained && !message.payload.isEmpty())
            m_found.append({meaning.component, meaning.slug});
        return;
    case TopicMeaning::Kind::Status:
        // The stored copy at our own subscribe says nothing new: everything was just published.
        if (!message.retained && message.payload == "online") {
            logLine(QStringLiteral("republish"), m_topics.status(), QStringLiteral("online"));
            publishAll();
        }
        return;
    case TopicMeaning::Kind::Set:
    case TopicMeaning::Kind::Press:
        break;
    }
    if (message.payload.isEmpty())
        return;  // how a retained command is cleared
    const QString event = meaning.kind == TopicMeaning::Kind::Set ? QStringLiteral("set") : QStringLiteral("press");
    const auto it = m_bySlug.constFind(meaning.slug);
    const Entity *entity = it == m_bySlug.cend() ? nullptr : &m_entities[*it];
    const Component wanted = meaning.kind == TopicMeaning::Kind::Set ? Component::Number : Component::Button;
    if (!entity || entity->component != wanted) {
        logLine(event, meaning.slug, QStringLiteral("ignored"), {}, false,
                QStringLiteral("no %1 of that name").arg(componentName(wanted)));
        return;
    }
    // A stored command would be delivered again at every connection and switch a module long after
    // it was meant.
    if (message.retained) {
        logLine(event, meaning.slug, QStringLiteral("ignored"), QString::fromUtf8(message.payload), false,
                QStringLiteral("retained: a command is acted on only as it comes"));
        return;
    }
    if (meaning.kind == TopicMeaning::Kind::Set)
        set(*it, message.payload);
    else
        press(*it);
}

// ---- the modules ----

ExchangeJob Bridge::jobFor(const Entity &entity, const QByteArray &datagram, bool command)
{
    ExchangeJob job;
    job.address = entity.address;
    job.port = entity.port;
    job.datagram = datagram;
    job.command = command;
    job.retries = m_settings.retries;
    job.timeoutMs = m_settings.timeoutMs;
    return job;
}

void Bridge::moduleAnswered(quint32 address, quint16 port, bool online)
{
    const quint64 key = (quint64(address) << 16) | port;
    const Availability now = online ? Availability::Online : Availability::Offline;
    Availability &was = m_modules[key];
    // Only a change is logged and published, not every poll. The first result for a module always
    // is one.
    if (was == now)
        return;
    was = now;
    logLine(QStringLiteral("module"), moduleName(address, port), online ? QStringLiteral("online") : QStringLiteral("offline"));
    m_mqtt->publish(m_topics.moduleAvailability(address, port), online ? "online" : "offline", true);
}

namespace {

QString outcomeName(ExchangeResult::Kind kind)
{
    switch (kind) {
    case ExchangeResult::Kind::Answer: return QStringLiteral("answer");
    case ExchangeResult::Kind::NoAnswer: return QStringLiteral("no-answer");
    case ExchangeResult::Kind::Failure: return QStringLiteral("failure");
    }
    return {};
}

} // namespace

void Bridge::poll(int index, bool command)
{
    const Entity &entity = m_entities[index];
    // Set before the job is handed over, so the poll timer sees it as soon as the queue has the
    // job.
    m_polled[std::size_t(index)].pending = true;
    ExchangeJob job = jobFor(entity, m_polled[std::size_t(index)].datagram, command);
    const quint64 generation = m_generation;
    // The callback takes the index and the generation, not the entity's address, because a reload
    // replaces the list while the job waits or runs.
    job.done = [this, index, generation, command](const ExchangeResult &result) {
        const Entity *entity = current(index, generation);
        if (!entity)
            return;  // the file was read again meanwhile
        moduleAnswered(entity->address, entity->port, result.kind == ExchangeResult::Kind::Answer);
        Polled &p = m_polled[std::size_t(index)];
        p.pending = false;
        // With an interval of 60 s, a first poll due at 0 s that left at 7 s puts the next points
        // at 67 s, 127 s and so on; the timer already set for 60 s no longer matches nextAt and is
        // dropped. A read after a set does not anchor, as it is no point of the schedule and its
        // entity may not be polled at all.
        if (!p.anchored && !command) {
            p.anchored = true;
            p.nextAt = result.startedNs + entity->intervalNs;
            schedule(p.nextAt, TimerKind::Poll, index, generation);
        }
        const QString event = command ? QStringLiteral("read") : QStringLiteral("poll");
        if (result.kind != ExchangeResult::Kind::Answer) {
            logLine(event, entity->slug, outcomeName(result.kind), {}, false, result.failure);
            return;
        }
        const Reading reading = entity->read ? entity->read(result.answer) : Reading{};
        // The module did answer and counts as online, but the last good value stays in place and
        // nothing is published.
        if (!reading.expected || reading.value.isNull()) {
            logLine(event, entity->slug, QStringLiteral("unexpected"), core::answerText(result.answer));
            return;
        }
        m_states.insert(entity->slug, reading.value);
        publishState(index);
        logLine(event, entity->slug, QStringLiteral("answer"), reading.value, true);
    };
    m_queue->submit(std::move(job));
}

void Bridge::set(int index, const QByteArray &payload)
{
    const Entity &entity = m_entities[index];
    const SetValue value = setValueOf(payload, entity);
    if (!value.wert) {
        logLine(QStringLiteral("set"), entity.slug, QStringLiteral("refused"), QString::fromUtf8(payload),
                false, value.refusal);
        publishState(index);  // Home Assistant shows the value that stands
        return;
    }
    // A copy, so that the entity's own request remains the one for reading.
    core::CommandFields fields = entity.request.fields;
    fields.command = QStringLiteral("2");
    fields.value = *value.wert;
    ExchangeJob job = jobFor(entity, core::commandDatagram(fields), true);
    const quint64 generation = m_generation;
    const QString wert = *value.wert;
    job.done = [this, index, generation, wert](const ExchangeResult &result) {
        const Entity *entity = current(index, generation);
        if (!entity)
            return;
        moduleAnswered(entity->address, entity->port, result.kind == ExchangeResult::Kind::Answer);
        if (result.kind != ExchangeResult::Kind::Answer) {
            logLine(QStringLiteral("set"), entity->slug, outcomeName(result.kind), wert, false, result.failure);
            publishState(index);
            return;
        }
        // An entity without a check accepts any answer. An unexpected one is only logged; the read
        // that follows shows what the module really holds.
        const bool expected = !entity->expect || entity->expect(result.answer);
        logLine(QStringLiteral("set"), entity->slug, expected ? QStringLiteral("answer") : QStringLiteral("unexpected"),
                wert, false, core::answerText(result.answer));
        // The state comes from the module: the entry is read again.
        poll(index, true);
    };
    m_queue->submit(std::move(job));
}

void Bridge::press(int index)
{
    const Entity &entity = m_entities[index];
    // Sends the entity's prepared request unchanged. No state is kept or published for a press,
    // only the module's availability and a log line.
    ExchangeJob job = jobFor(entity, m_polled[std::size_t(index)].datagram, true);
    const quint64 generation = m_generation;
    job.done = [this, index, generation](const ExchangeResult &result) {
        const Entity *entity = current(index, generation);
        if (!entity)
            return;
        const bool answered = result.kind == ExchangeResult::Kind::Answer;
        moduleAnswered(entity->address, entity->port, answered);
        if (!answered) {
            logLine(QStringLiteral("press"), entity->slug, outcomeName(result.kind), {}, false, result.failure);
            return;
        }
        const bool expected = !entity->expect || entity->expect(result.answer);
        logLine(QStringLiteral("press"), entity->slug, expected ? QStringLiteral("answer") : QStringLiteral("unexpected"),
                {}, false, core::answerText(result.answer));
    };
    m_queue->submit(std::move(job));
}

} // namespace

// Blocks until the bridge ends: 0 after a stop signal, 1 when the first connection fails for good.
// A failure of epoll itself leaves as std::runtime_error.
int runBridge(const BridgeSettings &settings, LoadedEntities first, Log &log)
{
    Bridge bridge(settings, log);
    return bridge.run(std::move(first));
}

} // namespace udpbridge
