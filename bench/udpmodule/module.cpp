// udpmodule against a bare C echo responder (bench_bareecho), each a process of its own and
// both driven by the same client in the same run:
//  (a) answers a second with the echo rule: one client socket that keeps 1 (one after another)
//      or 16 datagrams in flight; the two responders take turns, median of the pairwise ratios;
//  (b) 1,000 senders whose answers wait (delay 1000) and meanwhile pings from one more sender,
//      which an immediate rule answers, while the 1,000 answers fall due together: the pings'
//      latency against the same pings to the C responder (which answers the 1,000 at once);
//  (c) resident memory of udpmodule under a 10 s flood from other addresses, echo rule and a
//      delay rule whose waiting answers reach the cap, against the same process idle.
// Loopback only. udpmodule's lines go to /dev/null.

#include "bench/support/benchutil.h"
#include "tests/support/flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int kRateRounds = 5;
constexpr double kRateSeconds = 1.0;
constexpr int kSenders = 1000;
constexpr int kDelayMs = 1000;
constexpr int kLatencyRounds = 3;
constexpr int kFloodSeconds = 10;
constexpr int kFloodSenders = 3;

struct Child
{
    pid_t pid = -1;
    unsigned port = 0;
    int err = -1;  // the read end of its standard error, for the summary
};

// Starts argv with one of its streams on a pipe and reads lines from it until a port shows.
Child spawn(const std::vector<std::string> &argv, bool portOnStderr)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        bench::fatal("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (portOnStderr) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        bench::fatal(("cannot start " + argv[0]).c_str());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    child.err = ends[0];

    static const std::string listening = "udpmodule: listening on 127.0.0.1:";
    std::string text;
    char c;
    while (child.port == 0 && read(child.err, &c, 1) == 1) {
        if (c != '\n') {
            text += c;
            continue;
        }
        if (!portOnStderr)
            child.port = unsigned(std::stoul(text));
        else if (const std::size_t at = text.find(listening); at != std::string::npos)
            child.port = unsigned(std::stoul(text.substr(at + listening.size())));
        text.clear();
    }
    if (child.port == 0)
        bench::fatal(("no port from " + argv[0]).c_str());
    return child;
}

// Ends it; returns what it wrote on standard error after the port (udpmodule's summary).
std::string stop(Child &child)
{
    kill(child.pid, SIGTERM);
    std::string rest;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.err, buffer, sizeof buffer)) > 0)
        rest.append(buffer, std::size_t(n));
    waitpid(child.pid, nullptr, 0);
    close(child.err);
    child.pid = -1;
    return rest;
}

sockaddr_in loopback(unsigned port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    return sa;
}

int connectedSocket(unsigned port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        bench::fatal("cannot connect a client socket");
    return fd;
}

// One client socket, window datagrams in flight, for seconds after a short warm-up.
double answersPerSecond(unsigned port, int window, double seconds)
{
    const int fd = connectedSocket(port);
    static const char payload[] = "332900090";
    const auto refill = [&] {
        for (int i = 0; i < window; ++i)
            (void)!send(fd, payload, sizeof payload - 1, 0);
    };
    refill();
    char buffer[256];
    long answers = 0;
    bool measuring = false;
    double t0 = bench::nowUs();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready == 0) {
            refill();  // lost on the way: fill the window again
            continue;
        }
        if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) < 0)
            continue;
        (void)!send(fd, payload, sizeof payload - 1, 0);
        ++answers;
        if ((answers & 127) != 0)
            continue;
        const double elapsed = (bench::nowUs() - t0) / 1e6;
        if (!measuring && elapsed >= 0.2) {
            measuring = true;
            answers = 0;
            t0 = bench::nowUs();
        } else if (measuring && elapsed >= seconds) {
            close(fd);
            return double(answers) / elapsed;
        }
    }
}

void rates(unsigned modulePort, unsigned barePort)
{
    for (const int window : {1, 16}) {
        std::vector<double> module, bare;
        for (int round = 0; round < kRateRounds; ++round) {
            if (round % 2 == 0) {
                module.push_back(answersPerSecond(modulePort, window, kRateSeconds));
                bare.push_back(answersPerSecond(barePort, window, kRateSeconds));
            } else {
                bare.push_back(answersPerSecond(barePort, window, kRateSeconds));
                module.push_back(answersPerSecond(modulePort, window, kRateSeconds));
            }
        }
        std::printf("(a) echo, %d in flight (%d rounds of %.0f s, order alternating)\n", window,
                    kRateRounds, kRateSeconds);
        std::printf("  udpmodule median %.0f answers/s, bare C responder median %.0f answers/s\n",
                    bench::median(module), bench::median(bare));
        const double ratio = bench::median(bench::ratios(module, bare));
        std::printf("  %-58s %8.2f   target >= 0.8  %s\n", "udpmodule / bare C rate (median of pairs)",
                    ratio, ratio >= 0.8 ? "PASS" : "FAIL");
    }
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

struct Pings
{
    std::vector<double> all;    // microseconds
    std::vector<double> burst;  // those sent while the 1,000 answers fell due
    int lost = 0;               // no answer within 200 ms
};

// kSenders sockets send "slow" (held kDelayMs by udpmodule); then pings one after another for
// 1.5 times the delay.
Pings pingsWhileAnswersWait(unsigned port)
{
    std::vector<int> senders;
    const sockaddr_in to = loopback(port);
    for (int i = 0; i < kSenders; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            bench::fatal("cannot open the senders' sockets");
        senders.push_back(fd);
    }
    const int ping = connectedSocket(port);
    // In portions that a receive buffer holds: a burst that the kernel drops would measure the
    // buffer, not the responder.
    const double start = bench::nowUs();
    for (std::size_t i = 0; i < senders.size(); ++i) {
        (void)!sendto(senders[i], "slow", 4, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (i % 100 == 99)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }

    Pings pings;
    char buffer[64];
    while (bench::nowUs() - start < kDelayMs * 1500.0) {
        const double sent = bench::nowUs();
        (void)!send(ping, "ping", 4, 0);
        pollfd p{ping, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0 || recv(ping, buffer, sizeof buffer, 0) < 0) {
            ++pings.lost;
            continue;
        }
        const double rtt = bench::nowUs() - sent;
        pings.all.push_back(rtt);
        const double at = (sent - start) / 1000;
        if (at >= kDelayMs - 10 && at <= kDelayMs + 100)
            pings.burst.push_back(rtt);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (const int fd : senders)
        close(fd);
    close(ping);
    return pings;
}

void latencyWhileAnswersWait(unsigned modulePort, unsigned barePort)
{
    Pings module, bare;
    for (int round = 0; round < kLatencyRounds; ++round) {
        for (const bool first : {round % 2 == 0, round % 2 != 0}) {
            Pings &into = first ? module : bare;
            const Pings p = pingsWhileAnswersWait(first ? modulePort : barePort);
            into.all.insert(into.all.end(), p.all.begin(), p.all.end());
            into.burst.insert(into.burst.end(), p.burst.begin(), p.burst.end());
            into.lost += p.lost;
        }
    }
    std::printf("(b) pings to an immediate rule while %d senders' answers wait (delay %d), "
                "%d rounds\n", kSenders, kDelayMs, kLatencyRounds);
    std::printf("  udpmodule: %zu pings (%d lost), median %.0f us, p99 %.0f us, max %.0f us; "
                "while the %d fall due: p99 %.0f us, max %.0f us\n",
                module.all.size(), module.lost, bench::median(module.all), percentile(module.all, 0.99),
                bench::maximum(module.all), kSenders, percentile(module.burst, 0.99),
                bench::maximum(module.burst));
    std::printf("  bare C:    %zu pings (%d lost), median %.0f us, p99 %.0f us, max %.0f us; "
                "in the same span:    p99 %.0f us, max %.0f us\n",
                bare.all.size(), bare.lost, bench::median(bare.all), percentile(bare.all, 0.99),
                bench::maximum(bare.all), percentile(bare.burst, 0.99), bench::maximum(bare.burst));
    bench::target("udpmodule p99 - bare C p99, all pings",
                  (percentile(module.all, 0.99) - percentile(bare.all, 0.99)) / 1000, 1, " ms");
    bench::target("udpmodule p99 - bare C p99, while the 1,000 fall due",
                  (percentile(module.burst, 0.99) - percentile(bare.burst, 0.99)) / 1000, 1, " ms");
    bench::target("udpmodule max - bare C max, while the 1,000 fall due",
                  (bench::maximum(module.burst) - bench::maximum(bare.burst)) / 1000, 1, " ms");
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

std::string scratchRules(const std::string &content)
{
    char path[] = "/tmp/bench-module-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        bench::fatal("cannot write a scratch file");
    close(fd);
    return path;
}

void memoryUnderFlood(const char *what, const std::string &rules)
{
    std::vector<std::string> argv{BENCH_UDPMODULE, "--listen", "127.0.0.1:0"};
    std::string file;
    if (!rules.empty()) {
        file = scratchRules(rules);
        argv.insert(argv.end(), {"--rules", file});
    }
    Child module = spawn(argv, true);
    // Idle after a few datagrams: the first lines have loaded what a line needs.
    const int fd = connectedSocket(module.port);
    for (int i = 0; i < 100; ++i)
        (void)!send(fd, "332900090", 9, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(fd);
    const long idle = residentKiB(module.pid);

    long peak = idle;
    testsupport::Flood flood(uint16_t(module.port), kFloodSenders);
    const double start = bench::nowUs();
    while (bench::nowUs() - start < kFloodSeconds * 1e6) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, residentKiB(module.pid));
    }
    flood.stop();
    const std::string summary = stop(module);
    if (!file.empty())
        unlink(file.c_str());
    // "...: N datagrams, ..."
    long read = -1;
    if (const std::size_t at = summary.find(" datagrams"); at != std::string::npos) {
        const std::size_t start = summary.rfind(' ', at - 1);
        read = std::stol(summary.substr(start + 1, at - start - 1));
    }
    std::printf("(c) %s: %d s flood from %d senders on other addresses, %.0f k datagrams sent, "
                "%.0f k read\n", what, kFloodSeconds, kFloodSenders, double(flood.sent()) / 1000,
                double(read) / 1000);
    std::printf("  resident memory idle %ld KiB, peak under the flood %ld KiB\n", idle, peak);
    bench::target("peak - idle", double(peak - idle) / 1024, 2, " MiB");
}

} // namespace

int main()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    signal(SIGPIPE, SIG_IGN);

    Child bare = spawn({BENCH_BAREECHO, "127.0.0.1", "0"}, false);
    Child echo = spawn({BENCH_UDPMODULE, "--listen", "127.0.0.1:0"}, true);
    rates(echo.port, bare.port);
    stop(echo);

    const std::string rules = scratchRules("match slow delay " + std::to_string(kDelayMs) + "\nmatch *\n");
    Child module = spawn({BENCH_UDPMODULE, "--listen", "127.0.0.1:0", "--rules", rules}, true);
    latencyWhileAnswersWait(module.port, bare.port);
    stop(module);
    stop(bare);
    unlink(rules.c_str());

    memoryUnderFlood("echo", "");
    memoryUnderFlood("delay 1000, answers at the cap", "match * delay 1000\n");
    return 0;
}
