// The window as a workbench, each program measured a process of its own under bench/run's
// Xvfb, against a baseline measured in the same run, the arms alternating:
//  (a) a run of 10,000 exchanges to 100 loopback modules in the window ("Ablauf ausführen …",
//      the log painting as it goes) against `udpcmd --batch --parallel 32` of the same file:
//      wall time from the start of the run to its last line, and the CPU of the process meanwhile
//      (udpcmd's: its whole process);
//  (b) a click on "Send Message" to the painted answer line with 200,000 lines in the log, against
//      the same click with an emptied log, as the X server sees it (times on, so that each new
//      line differs from the one before);
//  (c) the window's resident memory after a run of 100,000 exchanges, against a plain
//      QPlainTextEdit holding the same text (bench_logholder).
//
// bench_workbench [a|b|c]              runs them and prints the figures
// bench_workbench run FILE [LOGFILE]   the window's run of FILE ("run WALL_MS CPU_MS RSS_KB");
//                                      with LOGFILE it writes the log's text there afterwards
// bench_workbench click N ADDR PORT [DX]  the window with N lines in its log, aimed at a peer,
//                                      DX pixels right of where it starts

#include "window/controls/logview.h"
#include "window/mainwindow.h"
#include "window/runcontroller.h"
#include "bench/support/benchutil.h"
#include "bench/support/spawn.h"
#include "bench/window/xwatch.h"
#include "net/udpclient.h"
#include "tests/support/loopbackpeer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using bench::spawn;
using bench::stop;

namespace {

constexpr int kModules = 100;
constexpr int kRunLines = 10000;
constexpr int kRunRounds = 5;
constexpr int kLongRunLines = 100000;
constexpr int kFullLog = 200000;
constexpr int kClicks = 200;
constexpr int kWindowMs = 60000;   // a window with 200,000 lines takes seconds to come up
constexpr int kRunLimitMs = 300000;

// Places in the window's client area (the control table): "Send Message", "leeren", the log's
// text.
const QPoint kSendAt(664 + 64, 392 + 40);
const QPoint kClearAt(704 + 40, 120 + 40);
const QRect kLogText(8, 116, 650, 185);

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// kModules echoing modules on 127.0.0.1, one thread in epoll.
class Modules
{
public:
    Modules()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < kModules; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
                bench::fatal("cannot bind a module");
            socklen_t length = sizeof sa;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length);
            m_ports.push_back(ntohs(sa.sin_port));
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
            m_fds.push_back(fd);
        }
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            bench::fatal("pipe");
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_wake[0];
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake[0], &event);
        m_thread = std::thread([this] { serve(); });
    }
    ~Modules()
    {
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (const int fd : m_fds)
            ::close(fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        ::close(m_epoll);
    }

    const std::vector<unsigned> &ports() const { return m_ports; }
    long answered() const { return m_answered; }

private:
    void serve()
    {
        char buffer[65536];
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(m_epoll, events, 64, -1);
            for (int e = 0; e < n; ++e) {
                const int fd = events[e].data.fd;
                if (fd == m_wake[0])
                    return;
                for (;;) {
                    sockaddr_in from{};
                    socklen_t length = sizeof from;
                    const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                                   reinterpret_cast<sockaddr *>(&from), &length);
                    if (got < 0)
                        break;
                    ::sendto(fd, buffer, size_t(got), 0, reinterpret_cast<sockaddr *>(&from),
                             length);
                    ++m_answered;
                }
            }
        }
    }

    int m_epoll = -1;
    int m_wake[2] = {-1, -1};
    std::vector<int> m_fds;
    std::vector<unsigned> m_ports;
    std::thread m_thread;
    std::atomic<long> m_answered = 0;
};

// A batch file of `lines` exchanges, the modules taken in turn.
std::string batchFile(const QTemporaryDir &dir, const Modules &modules, int lines)
{
    const std::string path = dir.filePath(QStringLiteral("run-%1.batch").arg(lines)).toStdString();
    std::ofstream out(path);
    for (int i = 0; i < lines; ++i) {
        out << "--port " << modules.ports()[std::size_t(i % kModules)] << " --timeout 5000 127.0.0.1 3 32 "
            << 100 + i % 900 << " 090\n";
    }
    return path;
}

// The console's answers to its dialogs for a run: the file, and yes. Any other box is a fault.
class RunAnswers : public MessageService
{
public:
    explicit RunAnswers(QString file) : m_file(std::move(file)) {}
    void showError(const QString &m) override { fail(m); }
    void showMessage(const QString &m) override { fail(m); }
    void showStartupError(const QString &m) override { fail(m); }
    QString chooseSaveFile(const QString &m, const QString &) override { fail(m); }
    QString chooseOpenFile(const QString &, const QString &) override { return m_file; }
    bool ask(const QString &, const QString &, const QString &) override { return true; }

private:
    [[noreturn]] static void fail(const QString &text)
    {
        std::fprintf(stderr, "bench_workbench: the console showed a box: %s\n", qPrintable(text));
        _exit(3);
    }
    QString m_file;
};

void waitExposed(QWidget &window)
{
    for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(10000);
    }
    QApplication::processEvents();
}

int runWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    RunAnswers answers(QString::fromLocal8Bit(argv[2]));
    net::UdpClient client;
    TUDPMainForm window(answers, net::systemHostQueries(), client);
    window.show();
    window.activateWindow();
    waitExposed(window);

    const double cpu0 = bench::cpuUs(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    window.RunClick();
    QProgressDialog *progress = window.runController()->progress();
    if (!progress)
        bench::fatal("the run did not start");
    QObject::connect(progress, &QObject::destroyed, &app, &QApplication::quit);
    QApplication::exec();
    QApplication::processEvents();  // the last lines painted
    const double wallMs = double(clock.nsecsElapsed()) / 1e6;
    const double cpuMs = (bench::cpuUs(RUSAGE_SELF) - cpu0) / 1000;
    const long rss = residentKb();
    if (argc > 3) {
        QFile log(QString::fromLocal8Bit(argv[3]));
        if (!log.open(QIODevice::WriteOnly) || log.write(window.UDPMemo->fileText()) < 0)
            bench::fatal("cannot write the log's text");
    }
    std::printf("run %.1f %.1f %ld\n", wallMs, cpuMs, rss);
    std::fflush(stdout);
    _exit(0);
}

int clickWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    RunAnswers answers{QString()};
    net::UdpClient client;
    TUDPMainForm window(answers, net::systemHostQueries(), client);
    window.ShowTimesClick(true);  // each line differs: the answer line shows as a change
    window.eZiel_IP->setText(QString::fromLatin1(argv[3]));
    window.eZiel_Port->setText(QString::fromLatin1(argv[4]));
    const int lines = std::atoi(argv[2]);
    QStringList fill;
    fill.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        fill << (i % 2 ? QStringLiteral("12:00:00.%1 Antwort : 332900090 (0,1 ms)").arg(i % 1000, 3, 10, QChar(u'0'))
                       : QStringLiteral("12:00:00.%1 Sende   : \"332900090\" zu 127.0.0.1 :: 8090").arg(i % 1000, 3, 10, QChar(u'0')));
    }
    window.UDPMemo->appendLines(fill);
    fill.clear();
    window.show();
    window.activateWindow();
    // Two consoles side by side, not one over the other: each stands at (200, 10) at start, and
    // a move alone keeps it where it is put.
    if (argc > 5) {
        waitExposed(window);
        window.move(window.x() + std::atoi(argv[5]), window.y());
    }
    return QApplication::exec();
}

struct Run
{
    double wallMs = 0;
    double cpuMs = 0;
    long rssKb = 0;
};

Run windowRun(const std::string &self, const std::string &file, const std::string &log = {})
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        bench::fatal("pipe");
    std::vector<std::string> argv{self, "run", file};
    if (!log.empty())
        argv.push_back(log);
    const pid_t pid = spawn(argv, {.outFd = out[1]});
    close(out[1]);
    std::string line;
    bench::readWithin(out[0], kRunLimitMs, line, true);
    close(out[0]);
    bench::exitCodeWithin(pid, 10000, "bench_workbench run");
    Run run;
    if (std::sscanf(line.c_str(), "run %lf %lf %ld", &run.wallMs, &run.cpuMs, &run.rssKb) != 3)
        bench::fatal(("the window's run said: " + line).c_str());
    return run;
}

Run udpcmdRun(const std::string &file)
{
    const double t0 = bench::nowUs();
    const pid_t pid = spawn({BENCH_UDPCMD, "--parallel", "32", "--batch", file},
                            {.inFile = "/dev/null", .outFile = "/dev/null"});
    rusage usage{};
    if (bench::exitCodeWithin(pid, kRunLimitMs, "udpcmd", &usage) != 0)
        bench::fatal("udpcmd: not every exchange answered");
    Run run;
    run.wallMs = (bench::nowUs() - t0) / 1000;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return run;
}

void runAgainstUdpcmd(const std::string &self, const QTemporaryDir &dir)
{
    // A connection of our own for as long as windows come and go: a server that resets when its
    // last client leaves can keep the next one waiting for ever.
    bench::XWatch x;
    Modules modules;
    const std::string file = batchFile(dir, modules, kRunLines);
    windowRun(self, file);  // warm-up
    std::vector<double> windowWall, windowCpu, udpcmdWall, udpcmdCpu;
    for (int round = 0; round < kRunRounds; ++round) {
        for (const bool windowFirst : {round % 2 == 0, round % 2 != 0}) {
            if (windowFirst) {
                const Run w = windowRun(self, file);
                windowWall.push_back(w.wallMs);
                windowCpu.push_back(w.cpuMs);
            } else {
                const Run u = udpcmdRun(file);
                udpcmdWall.push_back(u.wallMs);
                udpcmdCpu.push_back(u.cpuMs);
            }
        }
    }
    if (modules.answered() < long(kRunLines) * (2 * kRunRounds + 1))
        bench::fatal("the modules missed datagrams");
    std::printf("(a) a run of %d exchanges to %d loopback modules (%d rounds, alternating)\n",
                kRunLines, kModules, kRunRounds);
    std::printf("  the window's run:              wall median %7.1f ms, CPU median %7.1f ms\n",
                bench::median(windowWall), bench::median(windowCpu));
    std::printf("  udpcmd --batch --parallel 32:  wall median %7.1f ms, CPU median %7.1f ms\n",
                bench::median(udpcmdWall), bench::median(udpcmdCpu));
    bench::target("run wall, window / udpcmd (median of pairs)",
                  bench::median(bench::ratios(windowWall, udpcmdWall)), 1.1);
    bench::target("run CPU, window / udpcmd (median of pairs)",
                  bench::median(bench::ratios(windowCpu, udpcmdCpu)), 1.5);
}

struct Clicker
{
    pid_t pid = -1;
    xcb_window_t window = 0;
    QPoint origin;
};

Clicker startClicker(bench::XWatch &x, const std::vector<std::string> &argv)
{
    Clicker c;
    c.pid = spawn(argv);
    double at = 0;
    c.window = x.firstDamage(400, kWindowMs, at);
    if (!c.window)
        bench::fatal("no window from bench_workbench click");
    x.settle(c.window, 500);
    c.origin = x.origin(c.window);
    return c;
}

// From the click on "Send Message" to the first drawing that changes the log's text.
double clickToLine(bench::XWatch &x, const Clicker &c, bool clearFirst)
{
    if (clearFirst) {
        x.click(c.origin + kClearAt);
        x.settle(c.window, 40);
    }
    const quint64 before = x.pixelHash(c.window, kLogText);
    const double t0 = bench::nowUs();
    double t1 = 0;
    x.click(c.origin + kSendAt);
    if (!x.damageUntil(c.window, 5000, [&](double now) {
            if (x.pixelHash(c.window, kLogText) != before) {
                t1 = now;
                return true;
            }
            return false;
        })) {
        std::fprintf(stderr, "log region: %d dark pixels, %s\n", x.darkPixels(c.window, kLogText),
                     clearFirst ? "emptied first" : "full");
        bench::fatal("no new line in the log");
    }
    x.settle(c.window, 40);
    return (t1 - t0) / 1000;
}

void clickWithAFullLog(const std::string &self)
{
    testsupport::LoopbackPeer fullPeer, emptyPeer;
    fullPeer.setRecording(false);
    emptyPeer.setRecording(false);
    bench::XWatch x;
    const Clicker full = startClicker(x, {self, "click", std::to_string(kFullLog),
                                          fullPeer.address().toStdString(),
                                          std::to_string(fullPeer.port())});
    const Clicker empty = startClicker(x, {self, "click", "0", emptyPeer.address().toStdString(),
                                           std::to_string(emptyPeer.port()), "850"});
    for (int i = 0; i < 5; ++i) {  // warm-up
        clickToLine(x, full, false);
        clickToLine(x, empty, true);
    }
    std::vector<double> fullMs, emptyMs;
    for (int round = 0; round < kClicks; ++round) {
        if (round % 2 == 0) {
            fullMs.push_back(clickToLine(x, full, false));
            emptyMs.push_back(clickToLine(x, empty, true));
        } else {
            emptyMs.push_back(clickToLine(x, empty, true));
            fullMs.push_back(clickToLine(x, full, false));
        }
    }
    stop(full.pid);
    stop(empty.pid);
    std::printf("(b) a click on \"Send Message\" to the painted answer line, seen at the X server"
                " (%d clicks each, alternating)\n", kClicks);
    std::printf("  %d lines in the log:   median %6.2f ms, max %6.2f ms\n", kFullLog,
                bench::median(fullMs), bench::maximum(fullMs));
    std::printf("  an emptied log:          median %6.2f ms, max %6.2f ms\n",
                bench::median(emptyMs), bench::maximum(emptyMs));
    bench::target("click to line, 200,000 lines / empty (median of pairs)",
                  bench::median(bench::ratios(fullMs, emptyMs)), 1.2);
}

long holderKb(const std::string &log)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        bench::fatal("pipe");
    const pid_t pid = spawn({BENCH_LOGHOLDER, log}, {.outFd = out[1]});
    close(out[1]);
    std::string line;
    bench::readWithin(out[0], kRunLimitMs, line, true);
    close(out[0]);
    bench::exitCodeWithin(pid, 10000, "bench_logholder");
    long kb = 0;
    if (std::sscanf(line.c_str(), "held %ld", &kb) != 1)
        bench::fatal(("bench_logholder said: " + line).c_str());
    return kb;
}

void memoryAfterALongRun(const std::string &self, const QTemporaryDir &dir)
{
    bench::XWatch x;  // as in runAgainstUdpcmd()
    Modules modules;
    const std::string file = batchFile(dir, modules, kLongRunLines);
    const std::string log = dir.filePath(QStringLiteral("log.txt")).toStdString();
    std::vector<double> window, holder;
    for (int round = 0; round < 3; ++round) {
        const Run run = windowRun(self, file, log);
        window.push_back(double(run.rssKb));
        holder.push_back(double(holderKb(log)));
        std::printf("  round %d: run %.0f ms\n", round + 1, run.wallMs);
        std::fflush(stdout);
    }
    std::printf("(c) resident memory after a run of %d exchanges (3 rounds)\n", kLongRunLines);
    std::printf("  the console:                          median %7.1f MiB\n",
                bench::median(window) / 1024);
    std::printf("  a QPlainTextEdit with the same text:  median %7.1f MiB\n",
                bench::median(holder) / 1024);
    bench::target("RSS, console / text edit (median of pairs)",
                  bench::median(bench::ratios(window, holder)), 1.1);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc > 2)
        return runWindow(argc, argv);
    if (mode == "click" && argc > 4)
        return clickWindow(argc, argv);

    // Configuration of this run only: no targets file of the operator's, and the choice of
    // times written nowhere that matters.
    QTemporaryDir dir;
    if (!dir.isValid())
        bench::fatal("no scratch folder");
    setenv("XDG_CONFIG_HOME", qPrintable(dir.filePath(QStringLiteral("home"))), 1);
    setenv("XDG_CONFIG_DIRS", qPrintable(dir.filePath(QStringLiteral("etc-xdg"))), 1);
    if (mode.empty() || mode == "a")
        runAgainstUdpcmd(argv[0], dir);
    if (mode.empty() || mode == "b")
        clickWithAFullLog(argv[0]);
    if (mode.empty() || mode == "c")
        memoryAfterALongRun(argv[0], dir);
    return 0;
}
