// udpcmd --batch as a whole process, against the bare C loop (bench_bareloop, a program of its
// own) in the same run:
//  (a) 1,000 targets on 1,000 addresses of 127.0.0.0/8, half answering, half silent,
//      --timeout 1000 --parallel 1000: wall time against the timeout, CPU against the C loop
//      doing the same 1,000 exchanges one after another (it waits 1 ms for a silent target:
//      what a wait costs in CPU does not grow with its length, and 500 s of waiting would
//      measure nothing);
//  (b) 10,000 answered exchanges with --parallel 1 against the C loop of the same 10,000.

#include "bench/benchutil.h"
#include "bench/spawn.h"
#include "tests/support/localport.h"
#include "tests/support/loopbackpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

constexpr int kTargets = 1000;
constexpr int kTimeoutMs = 1000;
constexpr int kRoundsA = 5;
constexpr int kSequential = 10000;
constexpr int kRoundsB = 5;
constexpr int kRunLimitMs = 60000;  // one batch takes about a second

struct Run
{
    int exitCode = -1;
    double wallMs = 0;
    double cpuMs = 0;
};

Run spawnAndWait(const std::vector<std::string> &argv)
{
    Run run;
    const double t0 = bench::nowUs();
    const pid_t pid = bench::spawn(argv, {"/dev/null", "/dev/null"});
    rusage usage{};
    run.exitCode = bench::exitCodeWithin(pid, kRunLimitMs, argv[0], &usage);
    run.wallMs = (bench::nowUs() - t0) / 1000;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return run;
}

// One socket per address, on one thread: the first half echo, the second half read and say
// nothing (a silent module).
class Fleet
{
public:
    explicit Fleet(int count)
    {
        for (int i = 0; i < count; ++i) {
            const quint32 address = (127u << 24) | (10u << 16) | quint32((i / 250) << 8)
                | quint32(i % 250 + 1);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(address);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
                bench::fatal("cannot bind a target of the fleet");
            m_fds.push_back({fd, POLLIN, 0});
            char dotted[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
            m_targets.push_back({dotted, testsupport::localPort(fd), i < count / 2});
        }
        if (::pipe(m_wake) != 0)
            bench::fatal("pipe");
        m_fds.push_back({m_wake[0], POLLIN, 0});
        m_thread = std::thread([this] { serve(); });
    }

    ~Fleet()
    {
        m_stop = true;
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (const pollfd &p : m_fds)
            ::close(p.fd);
        ::close(m_wake[1]);
    }

    struct Target
    {
        std::string address;
        unsigned port;
        bool answers;
    };
    const std::vector<Target> &targets() const { return m_targets; }
    int answered() const { return m_answered; }
    int received() const { return m_received; }

private:
    void serve()
    {
        char buffer[65536];
        while (!m_stop) {
            if (::poll(m_fds.data(), nfds_t(m_fds.size()), -1) < 0)
                continue;
            for (std::size_t i = 0; i + 1 < m_fds.size(); ++i) {
                if (!(m_fds[i].revents & POLLIN))
                    continue;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(m_fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr *>(&from), &length);
                if (n < 0)
                    continue;
                ++m_received;
                if (m_targets[i].answers) {
                    ::sendto(m_fds[i].fd, buffer, size_t(n), 0,
                             reinterpret_cast<sockaddr *>(&from), length);
                    ++m_answered;
                }
            }
        }
    }

    std::vector<pollfd> m_fds;
    std::vector<Target> m_targets;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_received{0};
    std::thread m_thread;
};

// Lifts the soft limit to the hard one. A fleet of 2,000 holds as many sockets, more than the
// common soft limit of 1024, and the spawned programs inherit the limit: bench_bareparallel opens
// one socket for each exchange in flight.
void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// mkstemp() replaces the X's with a name not yet in use and creates the file. A short write counts
// as a failure, since a cut batch would measure fewer exchanges. The caller unlinks the file.
std::string scratchFile(const std::string &content)
{
    char path[] = "/tmp/bench-batch-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        bench::fatal("cannot write a scratch file");
    close(fd);
    return path;
}

void fleetOfSilentAndAnswering()
{
    Fleet fleet(kTargets);
    std::string batch, loop;
    for (const Fleet::Target &t : fleet.targets()) {
        batch += "--port " + std::to_string(t.port) + " " + t.address + " 3 32 900 090\n";
        loop += t.address + " " + std::to_string(t.port) + " " + (t.answers ? "1000" : "1")
            + " 332900090\n";
    }
    const std::string batchFile = scratchFile(batch), loopFile = scratchFile(loop);
    const std::vector<std::string> udpcmd{BENCH_UDPCMD, "--timeout", std::to_string(kTimeoutMs),
                                          "--parallel", std::to_string(kTargets), "--batch",
                                          batchFile};
    const std::vector<std::string> bare{BENCH_BARELOOP, loopFile};

    std::vector<double> wall, cpu, bareCpu;
    for (int round = 0; round < kRoundsA; ++round) {
        const int answeredBefore = fleet.answered();
        const Run u = spawnAndWait(udpcmd);
        if (u.exitCode != 2 || fleet.answered() - answeredBefore != kTargets / 2)
            bench::fatal("udpcmd --batch: not half answered and half without answer");
        const Run b = spawnAndWait(bare);
        if (b.exitCode != 2)
            bench::fatal("bench_bareloop: not half without answer");
        wall.push_back(u.wallMs);
        cpu.push_back(u.cpuMs);
        bareCpu.push_back(b.cpuMs);
    }
    unlink(batchFile.c_str());
    unlink(loopFile.c_str());

    std::printf("(a) %d targets on %d loopback addresses, half silent, --timeout %d --parallel %d"
                " (%d rounds)\n", kTargets, kTargets, kTimeoutMs, kTargets, kRoundsA);
    std::printf("  udpcmd --batch wall median %.0f ms (max %.0f), CPU median %.1f ms\n",
                bench::median(wall), bench::maximum(wall), bench::median(cpu));
    std::printf("  bare C loop, one after another: CPU median %.1f ms\n", bench::median(bareCpu));
    bench::target("udpcmd --batch wall / timeout (median)", bench::median(wall) / kTimeoutMs, 1.1);
    bench::target("udpcmd --batch CPU / bare C loop CPU (median of pairs)",
                  bench::median(bench::ratios(cpu, bareCpu)), 2);
}

void manyAnsweredOneAfterAnother()
{
    LoopbackPeer peer(PeerAnswer::echo());
    peer.setRecording(false);
    const std::string port = std::to_string(peer.port());
    std::string batch, loop;
    for (int i = 0; i < kSequential; ++i) {
        batch += "127.0.0.1 3 32 900 090\n";
        loop += "127.0.0.1 " + port + " 1000 332900090\n";
    }
    const std::string batchFile = scratchFile(batch), loopFile = scratchFile(loop);
    const std::vector<std::string> udpcmd{BENCH_UDPCMD, "--port", port, "--timeout", "1000",
                                          "--parallel", "1", "--batch", batchFile};
    const std::vector<std::string> bare{BENCH_BARELOOP, loopFile};

    std::vector<double> wall, cpu, bareWall, bareCpu;
    for (int round = 0; round < kRoundsB; ++round) {
        const bool udpcmdFirst = round % 2 == 0;
        Run u, b;
        if (udpcmdFirst) {
            u = spawnAndWait(udpcmd);
            b = spawnAndWait(bare);
        } else {
            b = spawnAndWait(bare);
            u = spawnAndWait(udpcmd);
        }
        if (u.exitCode != 0 || b.exitCode != 0)
            bench::fatal("an exchange of the 10,000 got no answer");
        wall.push_back(u.wallMs);
        cpu.push_back(u.cpuMs);
        bareWall.push_back(b.wallMs);
        bareCpu.push_back(b.cpuMs);
    }
    unlink(batchFile.c_str());
    unlink(loopFile.c_str());

    std::printf("(b) %d answered exchanges in one batch, --parallel 1 (%d rounds, order alternating)\n",
                kSequential, kRoundsB);
    std::printf("  udpcmd --batch wall median %.0f ms, CPU %.0f ms (%.1f us an exchange)\n",
                bench::median(wall), bench::median(cpu), bench::median(cpu) * 1000 / kSequential);
    std::printf("  bare C loop    wall median %.0f ms, CPU %.0f ms (%.1f us an exchange)\n",
                bench::median(bareWall), bench::median(bareCpu),
                bench::median(bareCpu) * 1000 / kSequential);
    std::printf("  CPU ratio (median of pairs) %.2f\n", bench::median(bench::ratios(cpu, bareCpu)));
    bench::target("udpcmd --batch wall / bare C loop wall (median of pairs)",
                  bench::median(bench::ratios(wall, bareWall)), 1.2);
}

} // namespace

int main()
{
    raiseDescriptorLimit();
    fleetOfSilentAndAnswering();
    manyAnsweredOneAfterAnother();
    return 0;
}
