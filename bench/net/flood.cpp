// A wait under a flood: sender processes on 127.0.0.2.. send small datagrams to the endpoint's
// local port as fast as they can (a misbehaving module, a broadcast storm, a hostile host)
// while the endpoint waits 2 s for a target that stays silent. Printed: the flood's rate, how
// soon an event that arrives during the wait is handled, how far the wait overshoots its
// deadline, and the CPU time the waiting program spends, in the console's client (nested event
// loop) and in udpcmd (a process of its own, waiting in epoll).

#include "bench/support/benchutil.h"
#include "bench/support/probe.h"
#include "bench/support/spawn.h"
#include "core/errors.h"
#include "net/udpclient.h"
#include "tests/support/localport.h"
#include "tests/support/loopbackpeer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

constexpr int kSenders = 4;
constexpr int kWaitMs = 2000;
constexpr int kRuns = 3;

// What the sender processes share with the benchmark.
struct FloodControl
{
    std::atomic<int> port{0};  // 0: hold off
    std::atomic<bool> quit{false};
    std::atomic<long> sent[kSenders];
};

class FloodProcesses
{
public:
    FloodProcesses()
    {
        void *memory = mmap(nullptr, sizeof(FloodControl), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            bench::fatal("mmap");
        m_control = new (memory) FloodControl;
        const pid_t parent = getpid();
        for (int i = 0; i < kSenders; ++i) {
            const pid_t pid = fork();
            if (pid < 0)
                bench::fatal("fork");
            if (pid == 0)
                sender(i, parent);
            m_children[i] = pid;
        }
    }
    ~FloodProcesses()
    {
        m_control->quit = true;
        for (pid_t pid : m_children)
            waitpid(pid, nullptr, 0);
        munmap(m_control, sizeof(FloodControl));
    }
    void aimAt(quint16 port) { m_control->port = port; }
    void hold() { m_control->port = 0; }
    long sent() const
    {
        long n = 0;
        for (const auto &s : m_control->sent)
            n += s.load();
        return n;
    }

private:
    [[noreturn]] void sender(int i, pid_t parent)
    {
        // Ends with the benchmark, also when that stops on a failure.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002u + unsigned(i));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)
            _exit(1);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000001);
        while (!m_control->quit.load(std::memory_order_relaxed)) {
            const int port = m_control->port.load(std::memory_order_relaxed);
            if (port == 0) {
                usleep(200);
                continue;
            }
            to.sin_port = htons(quint16(port));
            for (int k = 0; k < 64; ++k) {
                if (::sendto(fd, "FLUT", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 4)
                    m_control->sent[i].fetch_add(1, std::memory_order_relaxed);
            }
        }
        _exit(0);
    }

    FloodControl *m_control = nullptr;
    pid_t m_children[kSenders] = {};
};

void clientUnderFlood(FloodProcesses &flood)
{
    LoopbackPeer peer(PeerAnswer::silence());
    peer.setRecording(false);
    net::UdpClient client;
    client.setHost(peer.address());
    client.setPort(peer.port());

    bench::PostedProbe posted;
    bench::SocketProbe viaSocket;

    std::vector<double> overshootMs, cpuShare, rates;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> when(50, kWaitMs - 100);
    for (int run = 0; run < kRuns; ++run) {
        client.setActive(false);
        client.send("332900090");
        flood.aimAt(testsupport::localPort(client.socketDescriptor()));
        usleep(200000);  // the flood is in full swing before the wait starts

        std::atomic<bool> stop{false};
        std::thread poster([&] {
            for (int k = 0; k < 6 && !stop; ++k) {
                const int delay = when(random) / 6;
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                if (k % 2)
                    viaSocket.write();
                else
                    posted.post();
            }
        });
        const long sent0 = flood.sent();
        const double c0 = bench::cpuUs(RUSAGE_SELF), t0 = bench::nowUs();
        const QByteArray answer = client.receive(kWaitMs);
        const double t1 = bench::nowUs(), c1 = bench::cpuUs(RUSAGE_SELF);
        const long sent1 = flood.sent();
        stop = true;
        poster.join();
        flood.hold();
        QCoreApplication::processEvents();
        if (!answer.isEmpty())
            bench::fatal("the silent peer answered");
        overshootMs.push_back((t1 - t0) / 1000 - kWaitMs);
        cpuShare.push_back(100 * (c1 - c0) / (t1 - t0));
        rates.push_back((sent1 - sent0) / ((t1 - t0) / 1e6));
    }
    std::vector<double> all = posted.latencyMs;
    all.insert(all.end(), viaSocket.latencyMs.begin(), viaSocket.latencyMs.end());
    std::printf("the client's 2000 ms wait under a flood from %d sender processes (%d runs)\n",
                kSenders, kRuns);
    std::printf("  flood: %.0f datagrams/s (median), %.0f at the least\n", bench::median(rates),
                *std::min_element(rates.begin(), rates.end()));
    std::printf("  wake-up of %zu events (posted, socket): median %.2f ms\n", all.size(),
                bench::median(all));
    bench::target("wake-up latency during the flood, worst", bench::maximum(all), 20, " ms");
    bench::target("overshoot of the deadline, worst run", bench::maximum(overshootMs), 20, " ms");
    bench::target("CPU of the waiting program, % of the wait, worst run", bench::maximum(cpuShare),
                  10, " %");
}

void udpcmdUnderFlood(FloodProcesses &flood)
{
    LoopbackPeer peer(PeerAnswer::silence());
    const std::string port = std::to_string(peer.port());
    std::vector<double> overshootMs, cpuShare, rates;
    for (int run = 0; run < kRuns; ++run) {
        peer.clear();
        const std::vector<std::string> argv{BENCH_UDPCMD, "--timeout", "2000", "--port", port,
                                            "127.0.0.1", "3", "32", "900", "090"};
        const double t0 = bench::nowUs();
        const pid_t pid = bench::spawn(argv, {.outFile = "/dev/null"});
        // Its datagram tells its local port; the flood follows at once.
        if (!peer.waitForReceived(1, 5000))
            bench::fatal("udpcmd sent nothing");
        const double sentAt = bench::nowUs();
        flood.aimAt(peer.received().constFirst().sourcePort);
        const long sent0 = flood.sent();
        rusage usage{};
        if (bench::exitCodeWithin(pid, 10 * kWaitMs, "udpcmd", &usage) != 2)
            bench::fatal("udpcmd did not end with 'no answer'");
        const double t1 = bench::nowUs();
        const long sent1 = flood.sent();
        flood.hold();
        const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6
            + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        // Its wait began before its datagram reached the peer: the overshoot counted from the
        // peer's receipt is an upper bound.
        overshootMs.push_back((t1 - sentAt) / 1000 - kWaitMs);
        cpuShare.push_back(100 * cpu / (t1 - t0));
        rates.push_back((sent1 - sent0) / ((t1 - sentAt) / 1e6));
    }
    std::printf("udpcmd --timeout 2000 against a silent target under the same flood (%d runs)\n",
                kRuns);
    std::printf("  flood: %.0f datagrams/s (median)\n", bench::median(rates));
    bench::target("udpcmd: overshoot of the timeout, worst run (upper bound)",
                  bench::maximum(overshootMs), 20, " ms");
    bench::target("udpcmd: CPU, % of its run, worst run", bench::maximum(cpuShare), 10, " %");
}

} // namespace

int main(int argc, char *argv[])
{
    FloodProcesses flood;  // before any thread exists
    QCoreApplication app(argc, argv);
    try {
        clientUnderFlood(flood);
        udpcmdUnderFlood(flood);
    } catch (const core::ConsoleError &e) {
        bench::fatal(e.what());
    }
    return 0;
}
