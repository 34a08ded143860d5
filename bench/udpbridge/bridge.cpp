// udpbridge against a Mosquitto broker and modules of its own on loopback:
//  (h) 1,000 sensors over 100 modules (10 each), Intervall 10, for 60 s: the bridge's CPU
//      against udpcmd --interval 10 --prom doing the same 1,000 exchanges a round (--batch,
//      --parallel 100), alternating; the bridge's peak RSS; and how far each datagram came from
//      its point of the schedule (its kernel arrival time at the module against the sensor's
//      first plus k × 10 s). The modules are sockets of this process (Responder);
//  (i) a command to its datagram: a set published by a client to the moment the module (a
//      peer in this process) has its datagram, and the module's answer to the state that a
//      subscriber gets, 200 times, one after another.
//
// UDPCONSOLE_BENCH_SECONDS=N runs (h) for N seconds in place of 60; bench_bridge h or i runs
// only that part.

#include "bench/support/benchutil.h"
#include "bench/support/spawn.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace {

constexpr int kModules = 100;
constexpr int kSensorsEach = 10;
constexpr int kIntervalS = 10;
constexpr int kPairs = 2;
constexpr int kCommands = 200;

int runSeconds()
{
    const char *s = std::getenv("UDPCONSOLE_BENCH_SECONDS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 60;
}

double realMs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string scratchDir()
{
    char path[] = "/tmp/bench-bridge-XXXXXX";
    if (!mkdtemp(path))
        bench::fatal("mkdtemp");
    return path;
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        bench::fatal(("cannot write " + path).c_str());
}

int freeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The program with its standard error (the bridge's log) and output to /dev/null.
std::vector<std::string> quiet(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null >/dev/null"});
    return argv;
}

class Broker
{
public:
    explicit Broker(const std::string &dir)
    {
        m_port = freeTcpPort();
        const std::string conf = dir + "/mosquitto.conf";
        writeFile(conf, "listener " + std::to_string(m_port) + " 127.0.0.1\nallow_anonymous true\n"
                        "persistence false\nuser root\nmax_queued_messages 100000\n"
                        // Forwarded at once, as the bridge sends (mosquitto.conf(5)): without
                        // it Nagle's rule holds a state some 40 ms on its way to a subscriber.
                        "set_tcp_nodelay true\n");
        m_pid = bench::spawn(quiet({"mosquitto", "-c", conf}));
        const double end = bench::nowUs() + 10e6;
        while (!accepts(m_port)) {
            if (bench::nowUs() > end)
                bench::fatal("mosquitto did not start");
            usleep(10000);
        }
    }
    ~Broker() { bench::stop(m_pid); }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The 100 modules for (h): sockets on one thread of this process that answer every datagram
// with "OK 21.5" and note its arrival as the kernel stamped it (SO_TIMESTAMPNS), so that a
// datagram's time is when it came, however long the thread took to get to it.
class Responder
{
public:
    explicit Responder(int count)
    {
        m_epoll = epoll_create1(0);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            const int buffer = 1 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            socklen_t n = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
            m_ports.push_back(ntohs(a.sin_port));
            m_fds.push_back(fd);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = uint32_t(i);
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_fds)
            close(fd);
        close(m_epoll);
    }
    const std::vector<int> &ports() const { return m_ports; }
    // The arrivals since the last call, by module and datagram, in ms of the real-time clock.
    std::map<std::string, std::vector<double>> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_arrivals, {});
    }

private:
    void serve()
    {
        epoll_event events[64];
        char buffer[512];
        char control[256];
        while (!m_stop) {
            const int n = epoll_wait(m_epoll, events, 64, 50);
            for (int i = 0; i < n; ++i) {
                const int index = int(events[i].data.u32);
                const int fd = m_fds[std::size_t(index)];
                for (;;) {
                    sockaddr_in from{};
                    iovec io{buffer, sizeof buffer};
                    msghdr m{};
                    m.msg_name = &from;
                    m.msg_namelen = sizeof from;
                    m.msg_iov = &io;
                    m.msg_iovlen = 1;
                    m.msg_control = control;
                    m.msg_controllen = sizeof control;
                    const ssize_t got = recvmsg(fd, &m, 0);
                    if (got < 0)
                        break;
                    double at = realMs();
                    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                            timespec t{};
                            std::memcpy(&t, CMSG_DATA(c), sizeof t);
                            at = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
                        }
                    }
                    sendto(fd, "OK 21.5", 7, 0, reinterpret_cast<sockaddr *>(&from), m.msg_namelen);
                    const std::string key = std::to_string(m_ports[std::size_t(index)]) + ' '
                        + std::string(buffer, std::size_t(got));
                    std::lock_guard lock(m_mutex);
                    m_arrivals[key].push_back(at);
                }
            }
        }
    }

    int m_epoll = -1;
    std::vector<int> m_fds;
    std::vector<int> m_ports;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, std::vector<double>> m_arrivals;
};

struct Usage
{
    double cpuMs = 0;
    double peakMiB = 0;
};

// Runs argv for seconds, then SIGTERM; its CPU and peak RSS.
Usage runFor(const std::vector<std::string> &argv, int seconds)
{
    const pid_t pid = bench::spawn(quiet(argv));
    usleep(useconds_t(seconds) * 1000000 + 300000);  // the last round's exchanges end
    kill(pid, SIGTERM);
    rusage usage{};
    bench::waitWithin(pid, 20000, &usage);
    Usage u;
    u.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    u.peakMiB = double(usage.ru_maxrss) / 1024;
    return u;
}

// The worst distance of a poll from its point of the schedule, in ms: each sensor's points are
// its first datagram's arrival plus k × the interval.
double worstDrift(std::map<std::string, std::vector<double>> bySensor, int expectedRounds)
{
    std::size_t count = 0;
    double worst = 0;
    double worstLater = 0;
    for (auto &[sensor, times] : bySensor) {
        std::sort(times.begin(), times.end());
        count += times.size();
        for (std::size_t k = 0; k < times.size(); ++k)
            worst = std::max(worst, std::fabs(times[k] - (times.front() + double(k) * kIntervalS * 1000.0)));
        for (std::size_t k = 1; k < times.size(); ++k)
            worstLater = std::max(worstLater, std::fabs(times[k] - (times[1] + double(k - 1) * kIntervalS * 1000.0)));
    }
    std::printf("  (from the second round on: %.2f ms)\n", worstLater);
    std::fflush(stdout);
    const std::size_t expected = std::size_t(expectedRounds) * kModules * kSensorsEach;
    if (count < expected)
        std::printf("  only %zu of %zu polls reached the modules\n", count, expected);
    return worst;
}

void pollingLoad()
{
    const int seconds = runSeconds();
    const std::string dir = scratchDir();
    Broker broker(dir);
    Responder modules(kModules);

    std::string targets;
    std::string batch;
    for (int m = 0; m < kModules; ++m) {
        for (int s = 0; s < kSensorsEach; ++s) {
            const std::string modul = std::to_string(100 + s);
            const std::string port = std::to_string(modules.ports()[std::size_t(m)]);
            targets += "[Sensor " + std::to_string(m) + "-" + std::to_string(s) + "]\nZiel=127.0.0.1\nPort="
                + port + "\nModul=" + modul + "\nLesen=OK ([0-9.]+)\nIntervall=" + std::to_string(kIntervalS) + "\n";
            batch += "--port " + port + " 127.0.0.1 3 32 " + modul + " 090\n";
        }
    }
    writeFile(dir + "/targets.conf", targets);
    writeFile(dir + "/batch", batch);
    const std::vector<std::string> bridge{BENCH_UDPBRIDGE, "--targets", dir + "/targets.conf", "--broker",
                                          "127.0.0.1:" + std::to_string(broker.port()), "--node-id",
                                          "bench", "--timeout", "2000"};
    const std::vector<std::string> udpcmd{BENCH_UDPCMD, "--json", "--timeout", "2000", "--parallel", "100",
                                          "--interval", std::to_string(kIntervalS), "--prom",
                                          dir + "/udpcmd.prom", "--batch", dir + "/batch"};
    const int rounds = (seconds + kIntervalS - 1) / kIntervalS;
    std::vector<double> bridgeCpu, udpcmdCpu, peak, drift, udpcmdDrift;
    for (int pair = 0; pair < kPairs; ++pair) {
        modules.take();
        const Usage b = runFor(bridge, seconds);
        bridgeCpu.push_back(b.cpuMs);
        peak.push_back(b.peakMiB);
        drift.push_back(worstDrift(modules.take(), rounds));
        const Usage u = runFor(udpcmd, seconds);
        udpcmdCpu.push_back(u.cpuMs);
        udpcmdDrift.push_back(worstDrift(modules.take(), rounds));
        std::printf("  pair %d: udpbridge %.0f ms CPU, %.1f MiB peak, worst drift %.1f ms;"
                    " udpcmd %.0f ms CPU, worst drift %.1f ms\n",
                    pair + 1, b.cpuMs, b.peakMiB, drift.back(), u.cpuMs, udpcmdDrift.back());
        std::fflush(stdout);
    }
    bench::target("(h) CPU, udpbridge / udpcmd --interval --prom (median)",
                  bench::median(bench::ratios(bridgeCpu, udpcmdCpu)), 1.3, "x");
    bench::target("(h) peak RSS of udpbridge (worst run)", bench::maximum(peak), 40, " MiB");
    bench::target("(h) a poll's distance from its schedule (worst)", bench::maximum(drift), 5, " ms");
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0)
        bench::fatal("rm");
}

// ---- (i) ----

// The module: answers a set (2...) with OK and a get (3...) with OK and the value last set,
// and notes when each datagram came and when each answer left (real-time clock, ms).
class Peer
{
public:
    Peer()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Peer()
    {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);  // wakes the read
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        close(fd);
        m_thread.join();
        close(m_fd);
    }
    int port() const { return m_port; }
    // When the set whose Wert is wert came, and when the get after it was answered (0: not yet).
    double setAt(const std::string &wert)
    {
        std::lock_guard lock(m_mutex);
        return m_setAt[wert];
    }
    double answeredAt(const std::string &value)
    {
        std::lock_guard lock(m_mutex);
        return m_answeredAt[value];
    }

private:
    void serve()
    {
        char buffer[512];
        std::string value = "0";
        while (!m_stop) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &n);
            if (got <= 0 || m_stop)
                continue;
            const double at = realMs();
            const std::string datagram(buffer, std::size_t(got));
            std::string answer = "OK";
            if (datagram[0] == '2') {
                value = std::to_string(std::stoi(datagram.substr(6)));
                std::lock_guard lock(m_mutex);
                m_setAt[value] = at;
            } else {
                answer = "OK " + value;
            }
            sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), n);
            if (datagram[0] == '3') {
                std::lock_guard lock(m_mutex);
                if (m_answeredAt[value] == 0)
                    m_answeredAt[value] = realMs();
            }
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, double> m_setAt;
    std::map<std::string, double> m_answeredAt;
};

// A subscriber on libmosquitto's thread: when each state payload first came.
struct Subscriber
{
    mosquitto *mosq = nullptr;
    std::mutex mutex;
    std::map<std::string, double> stateAt;
    bool subscribed = false;
};

void commandLatency()
{
    const std::string dir = scratchDir();
    Broker broker(dir);
    Peer peer;
    writeFile(dir + "/targets.conf", "[Soll]\nZiel=127.0.0.1\nPort=" + std::to_string(peer.port())
                                         + "\nModul=901\nWert=000\nLesen=OK ([0-9]+)\nStellen=0..999\nIntervall=3600\n");
    const pid_t bridge = bench::spawn(quiet({BENCH_UDPBRIDGE, "--targets", dir + "/targets.conf", "--broker",
                                             "127.0.0.1:" + std::to_string(broker.port()), "--node-id", "bench"}));

    mosquitto_lib_init();
    Subscriber sub;
    sub.mosq = mosquitto_new(nullptr, true, &sub);
    mosquitto_int_option(sub.mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(sub.mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
        auto *s = static_cast<Subscriber *>(self);
        const double at = realMs();
        if (std::strcmp(m->topic, "udpbridge/soll/state") != 0)
            return;
        const std::string payload(static_cast<const char *>(m->payload), std::size_t(m->payloadlen));
        std::lock_guard lock(s->mutex);
        if (s->stateAt.count(payload) == 0)
            s->stateAt[payload] = at;
    });
    mosquitto_connect(sub.mosq, "127.0.0.1", broker.port(), 30);
    mosquitto_subscribe(sub.mosq, nullptr, "udpbridge/#", 0);
    mosquitto_loop_start(sub.mosq);

    // The bridge is up when its first poll's state has come.
    const double ready = bench::nowUs() + 10e6;
    for (;;) {
        {
            std::lock_guard lock(sub.mutex);
            if (sub.stateAt.count("0"))
                break;
        }
        if (bench::nowUs() > ready)
            bench::fatal("udpbridge published no state");
        usleep(1000);
    }

    std::vector<double> toDatagram, toState;
    for (int i = 1; i <= kCommands; ++i) {
        const std::string value = std::to_string(i);
        const double sent = realMs();
        mosquitto_publish(sub.mosq, nullptr, "udpbridge/soll/set", int(value.size()), value.data(), 0, false);
        const double end = bench::nowUs() + 5e6;
        double stateAt = 0;
        while (bench::nowUs() < end) {
            {
                std::lock_guard lock(sub.mutex);
                stateAt = sub.stateAt.count(value) ? sub.stateAt[value] : 0;
            }
            if (stateAt > 0)
                break;
            usleep(200);
        }
        if (stateAt == 0)
            bench::fatal("a set brought no state");
        toDatagram.push_back(peer.setAt(value) - sent);
        toState.push_back(stateAt - peer.answeredAt(value));
    }
    mosquitto_disconnect(sub.mosq);
    mosquitto_loop_stop(sub.mosq, true);
    mosquitto_destroy(sub.mosq);
    kill(bridge, SIGTERM);
    bench::waitWithin(bridge, 10000);

    std::sort(toDatagram.begin(), toDatagram.end());
    bench::target("(i) a set message to its datagram, median", bench::median(toDatagram), 2, " ms");
    bench::target("(i) a set message to its datagram, p99", toDatagram[std::size_t(toDatagram.size() * 99 / 100)], 10, " ms");
    bench::target("(i) an answer to its state at a subscriber, median", bench::median(toState), 2, " ms");
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0)
        bench::fatal("rm");
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "i")
        commandLatency();
    if (only.empty() || only == "h")
        pollingLoad();
    return 0;
}
