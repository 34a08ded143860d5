// udpcmd --batch as a whole process, against the bare C loop (bench_bareloop, a program of its
// own) in the same run:
//  (a) 1,000 targets on 1,000 addresses of 127.0.0.0/8, half answering, half silent,
//      --timeout 1000 --parallel 1000: wall time against the timeout, CPU against the C loop
//      doing the same 1,000 exchanges one after another (it waits 1 ms for a silent target:
//      what a wait costs in CPU does not grow with its length, and 500 s of waiting would
//      measure nothing);
//  (b) 10,000 answered exchanges with --parallel 1 against the C loop of the same 10,000;
//  (c) CPU per exchange as --parallel grows: 2,000 answered lines on 2,000 addresses at
//      --parallel 8, 256 and 2,000, against 8 (a wake-up of the driver must not cost more the
//      more exchanges are in flight), beside bench_bareparallel, a C epoll loop that keeps as
//      many in flight (what the system itself adds as more are in flight at once);
//  (d) a batch of 1,000,000 lines (23 MB): the time to its first datagram and its peak memory
//      (it is stopped with SIGTERM 2 s after the first datagram) against the file's size;
//  (e) the median rtt_ms at --parallel 1 and 1,000 beside the same exchanges' round trip as the
//      targets saw it (the system's arrival stamp of the datagram, the answer's send);
//  (f) CPU per exchange of 10,000 answered lines to 100 ports of ONE address at --parallel 32 and
//      2,000, against 10,000 lines to 2,000 distinct addresses: every used socket is kept for
//      the one address while later lines go to it, so what keeping them costs must not grow with
//      how many are kept for one address (part (c) spreads them over as many addresses);
//  (g) CPU per exchange at --parallel 1 and 32: 10,000 answered lines (--port N ADDRESS ..., each
//      of 2,000 targets five times) against bench_bareparallel keeping as many in flight, what
//      the whole program costs an exchange (the line's check, its socket, its output) against
//      the bare system calls.
//
// UDPCONSOLE_BENCH_UDPCMD=PATH runs another udpcmd (an older build, say) through the same rounds;
// bench_batch b c runs only those parts.

#include "bench/support/benchutil.h"
#include "bench/support/spawn.h"
#include "tests/support/loopbackpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Each part sets up loopback UDP targets, writes the exchanges to a scratch file, runs udpcmd on
// it as a child process and reports medians of wall time, CPU or memory, in most parts beside a
// bare C program doing the same exchanges. A child passes through spawn and waitFor, which turn
// its exit status and resource usage into a Run. The Fleet targets answer from a thread of this
// process, so their work stays out of the child's CPU figure. Except in part (d), a sample is kept
// only after the exit code has been checked. The raised descriptor limit comes first in main,
// because both the fleets and the children depend on it.
extern char **environ;

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

// Has to stay even: half of the targets answer, and each udpcmd run of part (a) is checked against
// exactly kTargets / 2 answers.
constexpr int kTargets = 1000;
constexpr int kTimeoutMs = 1000;
constexpr int kRoundsA = 5;
constexpr int kSequential = 10000;
constexpr int kRoundsB = 5;
// Both the number of targets and the largest --parallel of parts (c) and (f), so every line of (c)
// can be in flight at once. Several printed texts spell out 2,000 and have to change with it.
constexpr int kGrowing = 2000;
// A multiple of the three --parallel values, so each of them runs first, second and third equally
// often, five times each.
constexpr int kRoundsC = 15;
constexpr int kHugeLines = 1000000;
constexpr int kRoundsD = 3;
constexpr int kRttExchanges = 1000;
// Spread over 100 ports this is 100 lines a port; over the 2,000 distinct targets it is five lines
// each.
constexpr int kOneAddressLines = 10000;
constexpr int kOneAddressPorts = 100;
constexpr int kRoundsF = 9;
constexpr int kCostLines = 10000;
constexpr int kRoundsG = 7;

const char *udpcmdPath()
{
    return bench::programPath("UDPCONSOLE_BENCH_UDPCMD", BENCH_UDPCMD);
}

// How a child ended and what it used. exitCode stays -1 for a child ended by a signal, and signal
// stays 0 for one that exited, so the two tell the cases apart.
struct Run
{
    int exitCode = -1;
    int signal = 0;
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
};

// Starts argv[0], which must be a path because posix_spawn does not search PATH, with empty input
// and its output in `out`. Standard error stays that of the benchmark unless quiet. The caller has
// to hand the pid to waitFor, which reaps the child; a failed start ends the benchmark.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out = "/dev/null",
            bool quiet = false)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC matters where one output file serves several runs, as in part (e): without it, the
    // remains of a longer earlier output would be read along with the new one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn wants an array of char pointers ended by a null one. The pointers lead into the
    // caller's strings, which outlive the call.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn returns the error number itself rather than -1, so the check below compares with
    // 0.
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        bench::fatal(("cannot start " + argv[0]).c_str());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A batch here takes seconds; one that overruns this is killed and stops the benchmark.
constexpr int kRunLimitMs = 120000;

// Reaps the child and fills a Run. startUs has to be read before the spawn, so that the wall time
// includes starting the program.
Run waitFor(pid_t pid, double startUs)
{
    rusage usage{};
    const int status = bench::waitWithin(pid, kRunLimitMs, &usage);
    if (status == -1)
        bench::fatal("a benchmarked program did not end in time");
    Run run;
    run.wallMs = (bench::nowUs() - startUs) / 1000;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // User and system time together, in ms: 1 s 200,000 us of user time and 300,000 us of system
    // time give 1000 + 500 = 1500.
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // Linux counts ru_maxrss in KiB: 51,200 becomes 50 MiB.
    run.peakMiB = double(usage.ru_maxrss) / 1024;
    return run;
}

// Any normal exit code is handed back for the caller to judge, since part (a) expects 2 and other
// parts 0. Death by a signal ends the benchmark, which is why part (d), sending SIGTERM itself,
// calls spawn and waitFor directly.
Run spawnAndWait(const std::vector<std::string> &argv, const std::string &out = "/dev/null")
{
    const double t0 = bench::nowUs();
    const Run run = waitFor(spawn(argv, out), t0);
    if (run.exitCode < 0)
        bench::fatal((argv[0] + " did not exit normally").c_str());
    return run;
}

// Reads the real-time clock because the arrival stamps of SO_TIMESTAMPNS come from it; a monotonic
// reading could not be subtracted from them.
qint64 realNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One socket per address, on one thread in epoll: the first `answering` echo, the rest read
// and say nothing (a silent module). With stamps, each answer's round trip as the target sees
// it is kept: from the system's arrival stamp of the datagram to the answer's send.
class Fleet
{
public:
    // count targets on as many addresses of 127.10.0.0/16.
    Fleet(int count, int answering, bool stamps = false)
        : Fleet(distinctAddresses(count), answering, stamps)
    {
    }
    // One target an entry of addresses, on a port of its own (an address may come again).
    Fleet(const std::vector<quint32> &addresses, int answering, bool stamps = false)
        : m_stamps(stamps)
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < int(addresses.size()); ++i) {
            const quint32 address = addresses[std::size_t(i)];
            // SOCK_CLOEXEC keeps the target sockets out of the spawned programs, where they would
            // take up part of the descriptors those programs need for their own exchanges.
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // The port is left at 0, so the system picks a free one. That is what lets the same
            // address come again in the list, and two fleets share an address.
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(address);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
                bench::fatal("cannot bind a target of the fleet");
            const int on = 1;
            // Switched on before the address is published in m_targets, so no exchange of a batch
            // can arrive without its stamp.
            if (stamps)
                ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            // Reads back the port the system chose; the batch lines get it through m_targets.
            socklen_t length = sizeof sa;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length);
            epoll_event event{};
            event.events = EPOLLIN;
            // The event carries the index and not the descriptor, because serve needs both
            // m_fds[i] and m_targets[i]. The two vectors therefore have to grow in step.
            event.data.u64 = quint64(i);
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
            m_fds.push_back(fd);
            char dotted[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
            m_targets.push_back({dotted, ntohs(sa.sin_port), i < answering});
        }
        if (::pipe(m_wake) != 0)
            bench::fatal("pipe");
        epoll_event event{};
        event.events = EPOLLIN;
        // All ones cannot be the index of a target, so it marks the wake-up pipe.
        event.data.u64 = ~quint64(0);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake[0], &event);
        // Started last: serve reads m_fds and m_targets without a lock, which holds only because
        // both are complete here and do not change afterwards.
        m_thread = std::thread([this] { serve(); });
    }

    // The order counts. The flag is set before the byte is written, so the thread finds it set
    // when it wakes from a wait without limit; the descriptors are closed only after the join,
    // when serve can no longer use them.
    ~Fleet()
    {
        m_stop = true;
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (const int fd : m_fds)
            ::close(fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        ::close(m_epoll);
    }

    struct Target
    {
        std::string address;
        unsigned port;
        bool answers;
    };
    const std::vector<Target> &targets() const { return m_targets; }
    // Counts over the whole life of the fleet and is never reset, so a caller takes the difference
    // around a run.
    int answered() const { return m_answered; }
    int received() const { return m_received; }
    // Returns a copy made under the lock, because the serving thread may still append to the
    // vector.
    std::vector<double> roundTripsMs()
    {
        std::lock_guard lock(m_mutex);
        return m_roundTripsMs;
    }
    // Called between runs, so that the next roundTripsMs holds the exchanges of one run only.
    void clearRoundTrips()
    {
        std::lock_guard lock(m_mutex);
        m_roundTripsMs.clear();
    }

private:
    static std::vector<quint32> distinctAddresses(int count)
    {
        std::vector<quint32> addresses;
        for (int i = 0; i < count; ++i)
            addresses.push_back((127u << 24) | (10u << 16) | quint32((i / 250) << 8)
                                | quint32(i % 250 + 1));
        return addresses;
    }

    // Takes one datagram for each event. The epoll set is level-triggered, so a socket with more
    // waiting is simply reported again by the next wait.
    void serve()
    {
        // Larger than the longest UDP payload over IPv4 (65,507 bytes), so an echo is never cut
        // short.
        char buffer[65536];
        std::vector<epoll_event> events(256);
        while (!m_stop) {
            // Waits without limit, so stopping needs the byte in the pipe. A failed wait gives -1,
            // the loop below does nothing, and m_stop is looked at again.
            const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), -1);
            for (int e = 0; e < n; ++e) {
                const quint64 i = events[std::size_t(e)].data.u64;
                // The byte is left unread, as its only work is to end the wait; the loop condition
                // then sees m_stop.
                if (i == ~quint64(0))
                    continue;
                sockaddr_in from{};
                iovec part{buffer, sizeof buffer};
                // Aligned as a cmsghdr because the CMSG macros read the headers in place.
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
                // Built afresh for each datagram, since recvmsg overwrites msg_namelen and
                // msg_controllen with the lengths it really used.
                msghdr message{};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                const ssize_t got = ::recvmsg(m_fds[i], &message, MSG_DONTWAIT);
                if (got < 0)
                    continue;
                // Counted before the silent targets drop out, so it covers datagrams that get no
                // answer.
                ++m_received;
                if (!m_targets[i].answers)
                    continue;
                ::sendto(m_fds[i], buffer, size_t(got), 0, reinterpret_cast<sockaddr *>(&from),
                         message.msg_namelen);
                ++m_answered;
                if (!m_stamps)
                    continue;
                // Read after sendto has returned, so the cost of sending the answer is part of the
                // round trip.
                const qint64 sent = realNs();
                for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec t{};
                        // Copied out because CMSG_DATA need not be aligned for a timespec.
                        std::memcpy(&t, CMSG_DATA(c), sizeof t);
                        // Nanoseconds, like sent: an arrival at 5 s + 200,000 ns and a send at 5 s
                        // + 250,000 ns are kept as 0.05 ms.
                        const qint64 arrived = qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
                        std::lock_guard lock(m_mutex);
                        m_roundTripsMs.push_back(double(sent - arrived) / 1e6);
                    }
                }
            }
        }
    }

    bool m_stamps;
    int m_epoll = -1;
    std::vector<int> m_fds;
    std::vector<Target> m_targets;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_received{0};
    // Guards m_roundTripsMs alone. The counters and m_stop are atomic, and what else the two
    // threads share is fixed before the thread starts.
    std::mutex m_mutex;
    std::vector<double> m_roundTripsMs;
    std::thread m_thread;
};

// Lifts the soft limit to the hard one. Children inherit it, which matters to a program keeping
// 2,000 sockets open, and part (f) alone binds 2,100 targets here. The results are not looked at;
// with too low a hard limit, a fleet stops the benchmark when it cannot get a socket.
void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Returns the path of a new file under /tmp, which the caller has to unlink. The content has to go
// out in a single write; a short one counts as a failure.
std::string scratchFile(const std::string &content)
{
    // An array and not a pointer to the literal, because mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/bench-batch-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        bench::fatal("cannot write a scratch file");
    close(fd);
    return path;
}

// A line to each target in turn, `lines` in all (each target's once without it).
std::string batchFor(const Fleet &fleet, int lines = 0)
{
    const std::vector<Fleet::Target> &targets = fleet.targets();
    std::string batch;
    for (int i = 0; i < (lines > 0 ? lines : int(targets.size())); ++i) {
        const Fleet::Target &t = targets[std::size_t(i) % targets.size()];
        batch += "--port " + std::to_string(t.port) + " " + t.address + " 3 32 900 090\n";
    }
    return batch;
}

void fleetOfSilentAndAnswering()
{
    Fleet fleet(kTargets, kTargets / 2);
    std::string loop;
    // The payload stands here without blanks because the bare programs read it with %255s, which
    // stops at the first one.
    for (const Fleet::Target &t : fleet.targets())
        loop += t.address + " " + std::to_string(t.port) + " " + (t.answers ? "1000" : "1")
            + " 332900090\n";
    const std::string batchFile = scratchFile(batchFor(fleet)), loopFile = scratchFile(loop);
    const std::vector<std::string> udpcmd{udpcmdPath(), "--timeout", std::to_string(kTimeoutMs),
                                          "--parallel", std::to_string(kTargets), "--batch",
                                          batchFile};
    const std::vector<std::string> bare{BENCH_BARELOOP, loopFile};

    std::vector<double> wall, cpu, bareCpu;
    for (int round = 0; round < kRoundsA; ++round) {
        // Read anew each round and compared before the bare loop starts, because that loop's 500
        // answers go into the same counter.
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
    // A median wall time of 1,050 ms gives 1.05 against the 1.1, so about 100 ms remain for
    // everything besides the timeout itself.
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
        // No port in the line: one peer serves all of them, and --port on the command line names
        // it once.
        batch += "127.0.0.1 3 32 900 090\n";
        loop += "127.0.0.1 " + port + " 1000 332900090\n";
    }
    const std::string batchFile = scratchFile(batch), loopFile = scratchFile(loop);
    const std::vector<std::string> udpcmd{udpcmdPath(), "--port", port, "--timeout", "1000",
                                          "--parallel", "1", "--batch", batchFile};
    const std::vector<std::string> bare{BENCH_BARELOOP, loopFile};

    std::vector<double> wall, cpu, bareWall, bareCpu;
    for (int round = 0; round < kRoundsB; ++round) {
        // Alternates which program goes first, so that neither always profits from running second;
        // over the five rounds udpcmd leads in three.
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
    // Milliseconds over the batch turned into microseconds an exchange: 500 ms for 10,000
    // exchanges are 50 us.
    std::printf("  udpcmd --batch wall median %.0f ms, CPU %.0f ms (%.1f us an exchange)\n",
                bench::median(wall), bench::median(cpu), bench::median(cpu) * 1000 / kSequential);
    std::printf("  bare C loop    wall median %.0f ms, CPU %.0f ms (%.1f us an exchange)\n",
                bench::median(bareWall), bench::median(bareCpu),
                bench::median(bareCpu) * 1000 / kSequential);
    std::printf("  CPU ratio (median of pairs) %.2f\n", bench::median(bench::ratios(cpu, bareCpu)));
    bench::target("udpcmd --batch wall / bare C loop wall (median of pairs)",
                  bench::median(bench::ratios(wall, bareWall)), 1.2);
}

void cpuAsParallelGrows()
{
    Fleet fleet(kGrowing, kGrowing);
    std::string bareLines;
    for (const Fleet::Target &t : fleet.targets())
        bareLines += t.address + " " + std::to_string(t.port) + " 332900090\n";
    const std::string batchFile = scratchFile(batchFor(fleet)), bareFile = scratchFile(bareLines);
    const int parallels[] = {8, 256, kGrowing};
    std::vector<double> cpu[3], bareCpu[3];
    for (int round = 0; round < kRoundsC; ++round) {
        for (int k = 0; k < 3; ++k) {
            // Round 0 runs 8, 256, 2,000; round 1 runs 256, 2,000, 8. A slow drift of the machine
            // thus does not fall on one value alone.
            const int i = (k + round) % 3;  // the order turns each round
            const int answeredBefore = fleet.answered();
            const Run u = spawnAndWait({udpcmdPath(), "--timeout", "5000", "--parallel",
                                        std::to_string(parallels[i]), "--batch", batchFile});
            // Runs before the answers are counted, so the difference checked below has to be both
            // programs' together, 2 * 2,000.
            const Run b = spawnAndWait({BENCH_BAREPARALLEL, std::to_string(parallels[i]), bareFile});
            if (u.exitCode != 0 || b.exitCode != 0 || fleet.answered() - answeredBefore != 2 * kGrowing)
                bench::fatal("udpcmd --batch or bench_bareparallel: not every one of the 2,000 answered");
            // Filed under i, not k: cpu[0] then holds the samples for 8 in round order, and equal
            // positions in two vectors come from the same round, as the ratios of pairs require.
            cpu[i].push_back(u.cpuMs);
            bareCpu[i].push_back(b.cpuMs);
        }
    }
    unlink(batchFile.c_str());
    unlink(bareFile.c_str());

    std::printf("(c) %d answered lines on %d loopback addresses as --parallel grows (%d rounds),"
                " beside a bare C epoll loop keeping as many in flight\n", kGrowing, kGrowing, kRoundsC);
    for (int k = 0; k < 3; ++k) {
        std::printf("  --parallel %-5d CPU median %5.1f ms (%.1f us an exchange), bare C %5.1f ms"
                    " (%.1f us)\n", parallels[k], bench::median(cpu[k]),
                    bench::median(cpu[k]) * 1000 / kGrowing, bench::median(bareCpu[k]),
                    bench::median(bareCpu[k]) * 1000 / kGrowing);
    }
    // The same growth measured on the bare loop, to read the two udpcmd ratios below against.
    std::printf("  bare C: CPU --parallel 256 / 8 %.2f, 2000 / 8 %.2f (what the system adds)\n",
                bench::median(bench::ratios(bareCpu[1], bareCpu[0])),
                bench::median(bench::ratios(bareCpu[2], bareCpu[0])));
    bench::target("CPU --parallel 256 / --parallel 8 (median of pairs)",
                  bench::median(bench::ratios(cpu[1], cpu[0])), 1.1);
    bench::target("CPU --parallel 2000 / --parallel 8 (median of pairs)",
                  bench::median(bench::ratios(cpu[2], cpu[0])), 1.1);
}

void millionLines()
{
    LoopbackPeer peer(PeerAnswer::echo());
    peer.setRecording(false);
    std::string batch;
    // Each line is 23 bytes with its newline, so the string is built without growing again.
    batch.reserve(std::size_t(kHugeLines) * 23);
    for (int i = 0; i < kHugeLines; ++i)
        batch += "127.0.0.1 3 32 900 090\n";
    const std::string batchFile = scratchFile(batch);
    // Has to be taken while batch still holds the text: 23,000,000 bytes are about 21.9 MiB.
    const double fileMiB = double(batch.size()) / (1024 * 1024);
    batch = {};

    std::vector<double> firstMs, peak;
    for (int round = 0; round < kRoundsD; ++round) {
        // The peer's count runs on through the rounds, so the first datagram of this one is the
        // count before it plus one.
        const int before = peer.receivedCount();
        const double t0 = bench::nowUs();
        // Its last line on standard error, the lines not run, is of no interest here.
        const pid_t pid = spawn({udpcmdPath(), "--port", std::to_string(peer.port()), "--json",
                                 "--batch", batchFile},
                                "/dev/null", true);
        if (!peer.waitForReceived(before + 1, 120000))
            bench::fatal("udpcmd sent nothing of the 1,000,000 lines");
        // Read before the sleep, so it covers only the start of the program and its way to the
        // first datagram.
        firstMs.push_back((bench::nowUs() - t0) / 1000);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ::kill(pid, SIGTERM);
        // Only the peak is used. waitFor accepts an end by signal, which spawnAndWait would treat
        // as fatal.
        peak.push_back(waitFor(pid, t0).peakMiB);
    }
    unlink(batchFile.c_str());

    std::printf("(d) %d lines (%.1f MiB), stopped 2 s after the first datagram (%d rounds)\n",
                kHugeLines, fileMiB, kRoundsD);
    std::printf("  time to the first datagram median %.0f ms, peak memory median %.1f MiB"
                " (max %.1f)\n", bench::median(firstMs), bench::median(peak), bench::maximum(peak));
    // Judged by the worst round, not the median: a peak of 150 MiB would give (150 - 40) / 21.9,
    // about 5.
    bench::target("(peak memory - 40 MiB) / file size (worst round)",
                  (bench::maximum(peak) - 40) / fileMiB, 8);
}

// Takes the number after each "rtt_ms": key, at most one a line. Lines without the key or with
// null add nothing, so the caller notices a missing answer by the size of the result.
std::vector<double> rttsOf(const std::string &jsonLines)
{
    std::vector<double> rtts;
    std::ifstream in(jsonLines);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("\"rtt_ms\":");
        // The key with its quotes and colon is 9 characters long, so the value begins at + 9. stod
        // stops at the first character that is not part of the number, such as a comma.
        if (at != std::string::npos && line.compare(at + 9, 4, "null") != 0)
            rtts.push_back(std::stod(line.substr(at + 9)));
    }
    return rtts;
}

void roundTripsAsSeenFromOutside()
{
    Fleet fleet(kRttExchanges, kRttExchanges, true);
    const std::string batchFile = scratchFile(batchFor(fleet));
    char out[] = "/tmp/bench-batch-out-XXXXXX";
    // Only reserves a name; the child opens the file itself and empties it at each run.
    close(mkstemp(out));
    std::printf("(e) %d answered lines on %d addresses: median rtt_ms beside the targets' own"
                " view (arrival stamp to the answer's send)\n", kRttExchanges, kRttExchanges);
    for (const int parallel : {1, kRttExchanges}) {
        // Without this the second run would find the first one's 1,000 round trips as well and
        // fail the size check.
        fleet.clearRoundTrips();
        const Run u = spawnAndWait({udpcmdPath(), "--json", "--timeout", "5000", "--parallel",
                                    std::to_string(parallel), "--batch", batchFile},
                                   out);
        const std::vector<double> seen = rttsOf(out);
        const std::vector<double> outside = fleet.roundTripsMs();
        if (u.exitCode != 0 || seen.size() != std::size_t(kRttExchanges)
            || outside.size() != std::size_t(kRttExchanges))
            bench::fatal("udpcmd --batch: not every exchange answered with its round trip");
        const double a = bench::median(seen), b = bench::median(outside);
        std::printf("  --parallel %-5d rtt_ms median %.3f ms, the targets' %.3f ms\n", parallel, a, b);
        const std::string what = "|rtt_ms - the targets' view| --parallel " + std::to_string(parallel);
        // The distance in either direction: medians of 0.120 and 0.080 ms give 0.04 ms against the
        // 0.1.
        bench::target(what.c_str(), a > b ? a - b : b - a, 0.1, " ms");
    }
    unlink(out);
    unlink(batchFile.c_str());
}

void manyLinesToOneAddress()
{
    // 127.10.0.1 is the first address of the distinct fleet as well: both fleets bind it, each
    // on ports of its own.
    Fleet one(std::vector<quint32>(kOneAddressPorts, (127u << 24) | (10u << 16) | 1u),
              kOneAddressPorts);
    Fleet distinct(kGrowing, kGrowing);
    const std::string oneFile = scratchFile(batchFor(one, kOneAddressLines));
    const std::string distinctFile = scratchFile(batchFor(distinct, kOneAddressLines));
    // One combination of batch file and --parallel with its samples. file is a reference, so
    // oneFile and distinctFile have to outlive the shapes.
    struct Shape
    {
        const char *what;
        const std::string &file;
        int parallel;
        std::vector<double> cpu;
    };
    // The order is fixed by the ratios at the end, which pick entries by index: 1 against 3
    // compares the address layouts, 1 against 0 the --parallel values.
    Shape shapes[] = {{"100 ports of one address", oneFile, 32, {}},
                      {"100 ports of one address", oneFile, kGrowing, {}},
                      {"2,000 distinct addresses", distinctFile, 32, {}},
                      {"2,000 distinct addresses", distinctFile, kGrowing, {}}};
    for (int round = 0; round < kRoundsF; ++round) {
        for (int k = 0; k < 4; ++k) {
            Shape &shape = shapes[(k + round) % 4];  // the order turns each round
            // A run uses only one of the two fleets, so the sum of both counters serves every
            // shape without asking which.
            const int answeredBefore = one.answered() + distinct.answered();
            const Run u = spawnAndWait({udpcmdPath(), "--timeout", "5000", "--parallel",
                                        std::to_string(shape.parallel), "--batch", shape.file});
            if (u.exitCode != 0
                || one.answered() + distinct.answered() - answeredBefore != kOneAddressLines)
                bench::fatal("udpcmd --batch: not every one of the 10,000 lines answered");
            shape.cpu.push_back(u.cpuMs);
        }
    }
    unlink(oneFile.c_str());
    unlink(distinctFile.c_str());

    std::printf("(f) %d answered lines to 100 ports of one address and to 2,000 distinct"
                " addresses (%d rounds, order turning)\n", kOneAddressLines, kRoundsF);
    for (const Shape &shape : shapes) {
        std::printf("  %s, --parallel %-5d CPU median %6.1f ms (%.1f us an exchange)\n",
                    shape.what, shape.parallel, bench::median(shape.cpu),
                    bench::median(shape.cpu) * 1000 / kOneAddressLines);
    }
    bench::target("one address / distinct, --parallel 2000 (median of pairs)",
                  bench::median(bench::ratios(shapes[1].cpu, shapes[3].cpu)), 1.1);
    bench::target("one address, --parallel 2000 / 32 (median of pairs)",
                  bench::median(bench::ratios(shapes[1].cpu, shapes[0].cpu)), 1.1);
}

void cpuAgainstTheBareLoop()
{
    Fleet fleet(kGrowing, kGrowing);
    std::string batch, bare;
    for (int i = 0; i < kCostLines; ++i) {
        // Both files name the same targets in the same order, so the two programs differ only in
        // how they do the exchanges.
        const Fleet::Target &t = fleet.targets()[std::size_t(i % kGrowing)];
        batch += "--port " + std::to_string(t.port) + " " + t.address + " 3 32 900 090\n";
        bare += t.address + " " + std::to_string(t.port) + " 332900090\n";
    }
    const std::string batchFile = scratchFile(batch), bareFile = scratchFile(bare);
    const int parallels[] = {1, 32};
    std::vector<double> cpu[2], bareCpu[2];
    for (int round = 0; round < kRoundsG; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Turns the order of 1 and 32 each round, together with which program goes first:
            // round 0 is 1 then 32 with udpcmd leading, round 1 is 32 then 1 with the bare loop
            // leading.
            const int i = (k + round) % 2;
            const std::vector<std::string> udpcmd{udpcmdPath(), "--timeout", "5000", "--parallel",
                                                  std::to_string(parallels[i]), "--batch", batchFile};
            const std::vector<std::string> loop{BENCH_BAREPARALLEL, std::to_string(parallels[i]),
                                                bareFile};
            const int answeredBefore = fleet.answered();
            Run u, b;
            if (round % 2 == 0) {
                u = spawnAndWait(udpcmd);
                b = spawnAndWait(loop);
            } else {
                b = spawnAndWait(loop);
                u = spawnAndWait(udpcmd);
            }
            // Both programs have run by now, so the fleet must have answered 2 * 10,000 more.
            if (u.exitCode != 0 || b.exitCode != 0 || fleet.answered() - answeredBefore != 2 * kCostLines)
                bench::fatal("udpcmd --batch or bench_bareparallel: not every one of the 10,000 answered");
            cpu[i].push_back(u.cpuMs);
            bareCpu[i].push_back(b.cpuMs);
        }
    }
    unlink(batchFile.c_str());
    unlink(bareFile.c_str());

    std::printf("(g) %d answered lines over %d targets, CPU per exchange against the bare C epoll"
                " loop (%d rounds, order alternating)\n", kCostLines, kGrowing, kRoundsG);
    for (int k = 0; k < 2; ++k) {
        std::printf("  --parallel %-3d udpcmd %5.1f us an exchange, bare C %5.1f us\n", parallels[k],
                    bench::median(cpu[k]) * 1000 / kCostLines,
                    bench::median(bareCpu[k]) * 1000 / kCostLines);
        const std::string what = "CPU / bare C epoll loop, --parallel " + std::to_string(parallels[k])
            + " (median of pairs)";
        bench::target(what.c_str(), bench::median(bench::ratios(cpu[k], bareCpu[k])), 1.3);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any part runs, since the fleets open their sockets in this process and the children
    // take over the limit in force when they start.
    raiseDescriptorLimit();
    // Names the program only if it is not the built-in one, so that figures of another udpcmd can
    // be told apart in the output.
    if (std::strcmp(udpcmdPath(), BENCH_UDPCMD) != 0)
        std::printf("udpcmd: %s\n", udpcmdPath());
    const auto wanted = [&](const char *part) { return bench::partWanted(argc, argv, part); };
    if (wanted("a"))
        fleetOfSilentAndAnswering();
    if (wanted("b"))
        manyAnsweredOneAfterAnother();
    if (wanted("c"))
        cpuAsParallelGrows();
    if (wanted("d"))
        millionLines();
    if (wanted("e"))
        roundTripsAsSeenFromOutside();
    if (wanted("f"))
        manyLinesToOneAddress();
    if (wanted("g"))
        cpuAgainstTheBareLoop();
    return 0;
}
