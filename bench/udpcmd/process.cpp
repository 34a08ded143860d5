// udpcmd as a whole process: one exchange against the instant echo peer on loopback, paired in
// the same rounds with a one-shot sender in plain C, with `nc -u -W 1`, and with a program that
// only loads Qt's core library. Also checks that udpcmd maps no Qt GUI or Widgets library.

#include "bench/support/benchutil.h"
#include "bench/support/spawn.h"
#include "tests/support/loopbackpeer.h"

#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

constexpr int kRounds = 31;

struct Contender
{
    std::string name;
    std::vector<std::string> argv;
    bool sends = true;           // one datagram to the peer, one answer back
    std::string stdinFile = {};  // empty: /dev/null
    std::vector<double> ms = {};
};

constexpr int kRunLimitMs = 10000;  // one run of any contender takes milliseconds

pid_t spawn(const std::vector<std::string> &argv, const std::string &stdinFile)
{
    return bench::spawn(argv, {stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), "/dev/null"});
}

// Milliseconds from spawn to exit; fails the run unless it exited 0 and, where it sends,
// the peer saw exactly one datagram and answered it.
double runOnce(const Contender &c, LoopbackPeer &peer)
{
    const int before = peer.answersSent();
    const double t0 = bench::nowUs();
    const pid_t pid = spawn(c.argv, c.stdinFile);
    const int code = bench::exitCodeWithin(pid, kRunLimitMs, c.name);
    const double t1 = bench::nowUs();
    if (code != 0)
        bench::fatal((c.name + " exited with " + std::to_string(code)).c_str());
    // The peer counts an answer after its sendto() returns, which may be after the exit.
    if (c.sends && (!peer.waitForAnswersSent(before + 1, 2000) || peer.answersSent() != before + 1))
        bench::fatal((c.name + " did not make exactly one exchange").c_str());
    return (t1 - t0) / 1000;
}

bool inPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::set<std::string> qtLibraries(const std::string &text)
{
    std::set<std::string> found;
    std::size_t at = 0;
    while ((at = text.find("libQt6", at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \n\t", at);
        found.insert(text.substr(at, end - at));
        at = end;
    }
    return found;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lddOutput(const std::string &program)
{
    std::string out;
    if (FILE *p = popen(("ldd " + program).c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

void printLibraries(const char *what, const std::set<std::string> &libs)
{
    std::printf("  %s:", what);
    for (const std::string &l : libs)
        std::printf(" %s", l.c_str());
    std::printf("\n");
}

bool guiFree(const std::set<std::string> &libs)
{
    for (const std::string &l : libs) {
        if (l.find("Gui") != std::string::npos || l.find("Widgets") != std::string::npos)
            return false;
    }
    return !libs.empty();
}

void noGuiLibraries()
{
    std::printf("Qt libraries of udpcmd\n");
    const std::set<std::string> linked = qtLibraries(lddOutput(BENCH_UDPCMD));
    printLibraries("ldd", linked);

    // While it waits for a silent peer, so that whatever it loads at run time is in its map.
    LoopbackPeer silent(PeerAnswer::silence());
    const pid_t pid = spawn({BENCH_UDPCMD, "--timeout", "1500", "--port",
                             std::to_string(silent.port()), "127.0.0.1", "3", "32", "900", "090"},
                            "");
    if (!silent.waitForReceived(1, 5000))
        bench::fatal("udpcmd did not send to the silent peer");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::set<std::string> mapped = qtLibraries(readAll("/proc/" + std::to_string(pid) + "/maps"));
    const int status = bench::waitWithin(pid, kRunLimitMs);
    const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    printLibraries("mapped while waiting", mapped);
    std::printf("  exit code after the silent wait: %d (2 expected)\n", code);
    std::printf("  %-58s %s\n", "no Qt GUI or Widgets library linked or mapped",
                guiFree(linked) && guiFree(mapped) && code == 2 ? "PASS" : "FAIL");
}

} // namespace

int main()
{
    LoopbackPeer peer(PeerAnswer::echo());
    peer.setRecording(false);
    const std::string port = std::to_string(peer.port());

    char payloadFile[] = "/tmp/bench-payload-XXXXXX";
    const int fd = mkstemp(payloadFile);
    if (fd < 0 || write(fd, "332900090", 9) != 9)
        bench::fatal("cannot write the payload file");
    close(fd);

    std::vector<Contender> all;
    all.push_back({"C one-shot", {BENCH_ONESHOT, "127.0.0.1", port, "332900090", "10000"}});
    all.push_back({"udpcmd", {BENCH_UDPCMD, "--port", port, "127.0.0.1", "3", "32", "900", "090"}});
    const bool haveNc = inPath("nc");
    if (haveNc)
        all.push_back({"nc -u -W 1", {"nc", "-u", "-W", "1", "127.0.0.1", port}, true, payloadFile});
    all.push_back({"Qt core only, no exchange", {BENCH_QTCOREONLY}, false});

    for (Contender &c : all)  // warm the page cache
        runOnce(c, peer);
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            Contender &c = all[(i + round) % all.size()];
            c.ms.push_back(runOnce(c, peer));
        }
    }
    unlink(payloadFile);

    std::printf("one exchange as a whole process (%d rounds, order rotated each round)\n", kRounds);
    const Contender &base = all[0];
    for (const Contender &c : all) {
        std::printf("  %-28s median %6.2f ms   ratio to C one-shot (median of pairs) %5.2f\n",
                    c.name.c_str(), bench::median(c.ms), bench::median(bench::ratios(c.ms, base.ms)));
    }
    if (!haveNc)
        std::printf("  nc -u -W 1: not measured (netcat-openbsd is not installed)\n");
    const Contender &qtOnly = all.back();
    // Loading Qt's core library alone bounds udpcmd from below.
    bench::target("udpcmd / Qt core only (median of pairs)",
                  bench::median(bench::ratios(all[1].ms, qtOnly.ms)), 1.1);
    bench::target("udpcmd / C one-shot (median of pairs)",
                  bench::median(bench::ratios(all[1].ms, base.ms)), 4);
    noGuiLibraries();
    return 0;
}
