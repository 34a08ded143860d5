// udpcmd as a poller, against udpmodule on loopback (the modules' answers as its rules say):
//  (f) --interval 0.1 --count 100 against the echo rule: how far the rounds' start times (the
//      first send of each, as --json gives it) are from their points of the schedule over the
//      run, and its CPU against 100 separate single runs of the same exchange (what a timer
//      that starts udpcmd each time costs);
//  (g) 1,000 lines over 100 modules, 10 each, one after another in the file, each module
//      answering after 50 ms: with one exchange at a time per module every module's 10 make a
//      chain of about 0.5 s, and the batch (--parallel 100) should take little more than the
//      longest chain, not ten times that.
//
// UDPCONSOLE_BENCH_UDPCMD=PATH runs another udpcmd; bench_polling f or g runs only that part.

#include "bench/support/benchutil.h"
#include "bench/support/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Measures udpcmd's interval and batch modes by running it as a child process against a udpmodule
// child on loopback and reading back the JSON lines it printed. Each part starts its own Modules,
// builds udpcmd's arguments from the ports that reports, and repeats the run through runTo, which
// empties the output file first so that the lines read afterwards belong to that run alone. field
// and msOf turn those lines into times, and the per-run figures go to bench::target. A run with a
// missing answer goes to bench::fatal instead of into the figures.
extern char **environ;

namespace {

constexpr int kRounds = 100;
// Used only for the schedule arithmetic. The option text "0.1" in roundsOnTheSchedule is written
// separately, so the two must change together.
constexpr int kIntervalMs = 100;
constexpr int kRunsF = 3;
constexpr int kModules = 100;
constexpr int kLinesEach = 10;
constexpr int kDelayMs = 50;
constexpr int kRunsG = 5;

const char *udpcmdPath()
{
    return bench::programPath("UDPCONSOLE_BENCH_UDPCMD", BENCH_UDPCMD);
}

// mkstemp fills in the X's in place, which is why path is a writable array. The caller owns the
// file and unlinks it.
std::string scratchFile(const std::string &content)
{
    char path[] = "/tmp/bench-polling-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        bench::fatal("cannot write a scratch file");
    close(fd);
    return path;
}

// udpmodule with a rules file, its standard output to /dev/null; the ports of its modules from
// the "listening on" lines on standard error.
class Modules
{
public:
    // Returns once count ports have been read, so udpcmd is not started before the modules listen.
    Modules(const std::string &rules, int count)
    {
        m_rules = scratchFile(rules);
        int err[2];
        if (pipe(err) != 0)
            bench::fatal("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> argv{BENCH_UDPMODULE, "--seed", "1", "--rules", m_rules};
        // These pointers lead into the strings of argv, which must stay unchanged until
        // posix_spawn returns.
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            bench::fatal("cannot start udpmodule");
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go, or the pipe would not reach end of file
        // when the child exits.
        close(err[1]);
        m_err = err[0];
        std::string text;
        const double end = bench::nowUs() + 10e6;
        while (int(m_ports.size()) < count && bench::nowUs() < end) {
            if (!bench::readWithin(m_err, 1000, text, true))
                continue;
            std::size_t newline;
            // Only whole lines are taken. A port cut by a read, such as 54 of 54321, waits in text
            // for its newline instead of being parsed as another port.
            while ((newline = text.find('\n')) != std::string::npos) {
                const std::string line = text.substr(0, newline);
                text.erase(0, newline + 1);
                const std::string mark = "udpmodule: listening on 127.0.0.1:";
                if (line.rfind(mark, 0) == 0)
                    m_ports.push_back(std::stoi(line.substr(mark.size())));
            }
        }
        if (int(m_ports.size()) < count)
            bench::fatal("udpmodule did not listen");
    }
    // Waiting comes before the cleanup: the child is reaped, and it keeps its pipe and rules file
    // until it has ended.
    ~Modules()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        close(m_err);
        unlink(m_rules.c_str());
    }
    const std::vector<int> &ports() const { return m_ports; }

private:
    pid_t m_pid = -1;
    int m_err = -1;
    std::string m_rules;
    std::vector<int> m_ports;
};

struct Run
{
    double wallMs = 0;
    double cpuMs = 0;
    int exitCode = -1;
};

Run runTo(const std::vector<std::string> &argv, const std::string &out)
{
    // truncate does not create a file, so out must exist already. /dev/null is left out because a
    // device cannot be truncated.
    if (out != "/dev/null" && truncate(out.c_str(), 0) != 0)
        bench::fatal("cannot empty the output file");
    const double t0 = bench::nowUs();
    const pid_t pid = bench::spawn(argv, {"/dev/null", out.c_str()});
    rusage usage{};
    Run run;
    run.exitCode = bench::exitCodeWithin(pid, 120000, argv[0], &usage);
    run.wallMs = (bench::nowUs() - t0) / 1000;
    // User and system time together, in ms: 1 s and 250000 us give 1250.
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return run;
}

// A string value of a JSON line, or "".
std::string field(const std::string &line, const std::string &key)
{
    // Takes the first place where the quoted key and colon occur. A quoted value runs to the next
    // quote, so it must hold no escaped one; an unquoted number runs to the comma or brace, so
    // "rtt_ms":50.2, gives 50.2.
    const std::string mark = "\"" + key + "\":";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos)
        return {};
    std::size_t from = at + mark.size();
    if (line[from] == '"') {
        const std::size_t to = line.find('"', from + 1);
        return line.substr(from + 1, to - from - 1);
    }
    const std::size_t to = line.find_first_of(",}", from);
    return line.substr(from, to - from);
}

// 2026-12-25T04:11:28.123Z in ms since the epoch.
double msOf(const std::string &iso)
{
    tm t{};
    if (!strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &t))
        bench::fatal(("not a time: " + iso).c_str());
    // timegm reads the fields as UTC, where mktime would apply the local zone. The milliseconds
    // are characters 20 to 22, 123 in the example above, so the fraction must have three digits.
    return double(timegm(&t)) * 1000 + std::stod(iso.substr(20, 3));
}

std::vector<std::string> linesOf(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void roundsOnTheSchedule()
{
    Modules module("listen 127.0.0.1:0\nmatch *\n", 1);
    const std::string port = std::to_string(module.ports()[0]);
    char out[] = "/tmp/bench-polling-out-XXXXXX";
    close(mkstemp(out));
    const std::vector<std::string> polling{udpcmdPath(), "--json", "--timeout", "1000", "--interval",
                                           "0.1", "--count", std::to_string(kRounds), "--port",
                                           port, "127.0.0.1", "3", "32", "900", "090"};
    const std::vector<std::string> single{udpcmdPath(), "--json", "--timeout", "1000", "--port",
                                          port, "127.0.0.1", "3", "32", "900", "090"};
    std::vector<double> worst, last, cpu, singleCpu;
    for (int run = 0; run < kRunsF; ++run) {
        const Run p = runTo(polling, out);
        const std::vector<std::string> lines = linesOf(out);
        // The line count must be exact because the loop below takes line k as round k.
        if (p.exitCode != 0 || lines.size() != std::size_t(kRounds))
            bench::fatal("udpcmd --interval: not every round answered");
        const double first = msOf(field(lines.front(), "time"));
        double off = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            // The first round is the zero point, so start-up time does not count. Round 3 is due
            // at first + 300 ms; sent at first + 304, it is off by 4. Early starts count too,
            // through fabs.
            const double d = msOf(field(lines[k], "time")) - (first + double(k) * kIntervalMs);
            off = std::max(off, std::fabs(d));
        }
        worst.push_back(off);
        // Kept signed, unlike off: a negative value means that the last round started early.
        last.push_back(msOf(field(lines.back(), "time")) - (first + (kRounds - 1) * kIntervalMs));
        cpu.push_back(p.cpuMs);

        // Summed in the same pass as the polling run, so that cpu and singleCpu pair up by index
        // for the ratios.
        double sum = 0;
        for (int i = 0; i < kRounds; ++i) {
            const Run s = runTo(single, "/dev/null");
            if (s.exitCode != 0)
                bench::fatal("a single run of udpcmd had no answer");
            sum += s.cpuMs;
        }
        singleCpu.push_back(sum);
    }
    unlink(out);
    std::printf("(f) --interval 0.1 --count %d against udpmodule's echo (%d runs)\n", kRounds, kRunsF);
    std::printf("  start of the last round from its point: median %.0f ms; CPU median %.1f ms, of %d"
                " single runs %.1f ms\n", bench::median(last), bench::median(cpu), kRounds,
                bench::median(singleCpu));
    bench::target("start-time drift: a round's start from its point (worst run)", bench::maximum(worst),
                  5, " ms");
    bench::target("CPU of the rounds / CPU of 100 single runs (median of pairs)",
                  bench::median(bench::ratios(cpu, singleCpu)), 0.2);
}

void chainsPerModule()
{
    std::string rules;
    // Port 0 lets the system pick a free port for each module, hence the need to read them back.
    for (int i = 0; i < kModules; ++i)
        rules += "listen 127.0.0.1:0\nmatch * delay " + std::to_string(kDelayMs) + "\n";
    Modules modules(rules, kModules);
    std::string batch;
    // A module's lines stand together, so the first 100 lines name only 10 modules. A sender that
    // merely kept the first 100 lines open would have 10 modules busy and need about 5 s; staying
    // near 0.5 s means passing over lines whose module is busy.
    for (int m = 0; m < kModules; ++m) {
        for (int i = 0; i < kLinesEach; ++i)
            batch += "--port " + std::to_string(modules.ports()[std::size_t(m)]) + " 127.0.0.1 3 32 900 "
                + std::to_string(100 + i) + "\n";
    }
    const std::string batchFile = scratchFile(batch);
    char out[] = "/tmp/bench-polling-out-XXXXXX";
    close(mkstemp(out));
    // One parallel place per module lets all the chains run side by side.
    const std::vector<std::string> udpcmd{udpcmdPath(), "--json", "--timeout", "5000", "--parallel",
                                          std::to_string(kModules), "--batch", batchFile};
    std::vector<double> wall, chain, ratio;
    for (int run = 0; run < kRunsG; ++run) {
        const Run u = runTo(udpcmd, out);
        const std::vector<std::string> lines = linesOf(out);
        if (u.exitCode != 0 || lines.size() != std::size_t(kModules * kLinesEach))
            bench::fatal("udpcmd --batch: not every line answered");
        // A module's chain: from its first send to its last answer.
        std::map<std::string, std::pair<double, double>> spans;
        for (const std::string &line : lines) {
            const double sent = msOf(field(line, "time"));
            const double end = sent + std::stod(field(line, "rtt_ms"));
            // The port identifies the module. Its first line opens the span and later ones widen
            // it, with min and max so that the order of the output does not matter. Sends at 0 and
            // 50 ms, each answered after 50, give a chain of 100.
            auto [it, fresh] = spans.try_emplace(field(line, "port"), sent, end);
            if (!fresh) {
                it->second.first = std::min(it->second.first, sent);
                it->second.second = std::max(it->second.second, end);
            }
        }
        double longest = 0;
        for (const auto &[port, span] : spans)
            longest = std::max(longest, span.second - span.first);
        wall.push_back(u.wallMs);
        chain.push_back(longest);
        // wallMs also holds process start and exit, while the chain does not. With a chain of 500
        // ms, the ratio 1.1 corresponds to 550 ms of wall time.
        ratio.push_back(u.wallMs / longest);
    }
    unlink(out);
    unlink(batchFile.c_str());
    std::printf("(g) %d lines over %d modules, %d each one after another in the file, answers after"
                " %d ms, --parallel %d (%d runs)\n", kModules * kLinesEach, kModules, kLinesEach,
                kDelayMs, kModules, kRunsG);
    std::printf("  wall median %.0f ms, the longest chain median %.0f ms\n", bench::median(wall),
                bench::median(chain));
    bench::target("wall / the longest per-module chain (median)", bench::median(ratio), 1.1);
}

} // namespace

int main(int argc, char *argv[])
{
    // Names the program only when it is not the built-in one, so that the figures are not taken
    // for those of the default udpcmd.
    if (std::strcmp(udpcmdPath(), BENCH_UDPCMD) != 0)
        std::printf("udpcmd: %s\n", udpcmdPath());
    const auto wanted = [&](const char *part) { return bench::partWanted(argc, argv, part); };
    if (wanted("f"))
        roundsOnTheSchedule();
    if (wanted("g"))
        chainsPerModule();
    return 0;
}
