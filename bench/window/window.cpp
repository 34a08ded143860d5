// The window's costs under a real X server (bench/run gives it its own Xvfb), each against a
// separate baseline program, the arms alternating, as the X server sees them (XDAMAGE, XTEST):
//  - start-up: from the start of the process to the first drawing into its top-level window,
//    and peak memory, of udpconsole itself against bench_minimalwindow, a minimal Qt Widgets
//    window with as many controls of the same kinds;
//  - start-up of udpconsole with an operator's targets file of 200 and of 10,000 entries against
//    udpconsole without one (XDG_CONFIG_HOME at a folder with the file, or at an empty one);
//  - a click on "Send Message" to the painted answer line, in the real window against
//    bench_qtexchange, a Qt window that does the same with a QUdpSocket and two
//    appendPlainText() calls, each at its own loopback peer;
//  - one log line appended and painted, at 0, 10,000 and 100,000 lines, through the window's
//    append function against appendPlainText() in bench_logbaseline;
//  - a key typed into the target selector with 10,000 entries, handled and painted, in the
//    console's selector against an editable QComboBox with Qt's completer in
//    bench_selectorbaseline.
//
// Every program started reads its configuration from folders of this run only: the operator's
// own targets file must not change what is measured.
//
// bench_window                    runs them all and prints the figures
// bench_window console            one start-up of the console in-process (prints its controls)
// bench_window exchange ADDR PORT the real window aimed at a peer, until killed
// bench_window append             the log run of the real window (prints per length)
// bench_window selector           the typing run of the console's selector
// bench_window startup|targets|manytargets|click|log|typing   one part only

#include "window/controls/targetselector.h"
#include "window/mainwindow.h"
#include "window/shell.h"
#include "bench/support/benchutil.h"
#include "bench/window/logrun.h"
#include "bench/support/spawn.h"
#include "bench/window/typingrun.h"
#include "bench/window/xwatch.h"
#include "core/targets.h"
#include "net/udpclient.h"
#include "tests/support/loopbackpeer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

using bench::spawn;
using bench::stop;

namespace {

// Bounds of the waits for the programs measured: each takes a second or less; the log run a
// few seconds.
constexpr int kWindowMs = 20000;
constexpr int kLogRunMs = 120000;
constexpr int kLogAttempts = 3;

long peakMemoryKbOf(const std::string &process);
long peakMemoryKb() { return peakMemoryKbOf("self"); }

// After the first paint of a widget of the watched window, the rest of that repaint and its
// flush run in the same event; the zero timer fires after them.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(std::function<bool(QWidget *)> watched) : m_watched(std::move(watched)) {}
    std::function<void()> onPainted;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && object->isWidgetType()
            && m_watched(static_cast<QWidget *>(object))) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] { onPainted(); });
        }
        return false;
    }

private:
    std::function<bool(QWidget *)> m_watched;
    bool m_seen = false;
};

// The console's controls by kind: each control of its table (a named widget that is no inner
// part of another named control; the scroll area and its client area are not controls) counted
// under the first of these classes it is, custom controls under "other".
const char *const kKinds[] = {"QGroupBox", "QLabel", "QToolButton", "QPushButton",
                              "QPlainTextEdit", "QComboBox", "QLineEdit"};

bool isControl(const QWidget *w, const QWidget *window)
{
    const auto frame = [](const QWidget *p) {
        return p->objectName() == u"ClientScrollArea" || p->objectName() == u"ClientArea"
            || p->inherits("QGroupBox");
    };
    if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))
        || w->objectName() == u"ClientScrollArea" || w->objectName() == u"ClientArea")
        return false;
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_"))
            && !frame(p))
            return false;  // part of a control, such as an up-down's arrow
    }
    return true;
}

std::string kindsOf(const QWidget *window)
{
    std::map<std::string, int> count;
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (!isControl(w, window))
            continue;
        std::string kind = "other";
        for (const char *k : kKinds) {
            if (w->inherits(k)) {
                kind = k;
                break;
            }
        }
        ++count[kind];
    }
    std::string text;
    for (const auto &[kind, n] : count)
        text += (text.empty() ? "" : ",") + kind + "=" + std::to_string(n);
    return text;
}

void reportAndExit(const std::string &extra)
{
    std::printf("painted %ld %s\n", peakMemoryKb(), extra.c_str());
    std::fflush(stdout);
    _exit(0);
}

// A box during start-up would wait for a click that never comes: report it and stop.
class NoBoxes : public MessageService
{
public:
    void showError(const QString &m) override { fail(m); }
    void showMessage(const QString &m) override { fail(m); }
    void showStartupError(const QString &m) override { fail(m); }
    QString chooseSaveFile(const QString &m, const QString &) override { fail(m); }

private:
    [[noreturn]] static void fail(const QString &text)
    {
        std::fprintf(stderr, "bench_window: the console showed a box: %s\n", qPrintable(text));
        _exit(3);
    }
};

int consoleStartup(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FirstPaint first([](QWidget *w) { return w->window()->objectName() == u"UDPMainForm"; });
    first.onPainted = [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"UDPMainForm")
                reportAndExit(kindsOf(w));
        }
        reportAndExit("");
    };
    app.installEventFilter(&first);
    NoBoxes boxes;
    ShellDeps deps;
    deps.messages = &boxes;
    return runConsole(deps);
}

struct Startup
{
    double ms = 0;
    long peakKb = 0;
    double cpuMs = 0;  // user and system time of the process, up to a moment after that drawing
    std::string kinds;
};

Startup startOnce(const std::vector<std::string> &argv)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        bench::fatal("pipe");
    const double t0 = bench::nowUs();
    const pid_t pid = spawn(argv, {.outFd = out[1]});
    close(out[1]);

    std::string line;
    bench::readWithin(out[0], kWindowMs, line, true);
    const double t1 = bench::nowUs();
    close(out[0]);
    stop(pid);
    line = line.substr(0, line.find('\n'));
    if (line.rfind("painted ", 0) != 0)
        bench::fatal(("no first paint from " + argv[1]).c_str());

    Startup s;
    s.ms = (t1 - t0) / 1000;
    const std::size_t space = line.find(' ', 8);
    s.peakKb = std::stol(line.substr(8, space - 8));
    if (space != std::string::npos)
        s.kinds = line.substr(space + 1);
    return s;
}


// VmHWM of /proc/<process>/status ("self" or a pid).
long peakMemoryKbOf(const std::string &process)
{
    std::ifstream status("/proc/" + process + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// ---- start-up ----

// From the start of the process to the first drawing into its window, as the X server reports
// it; peak memory at that moment.
Startup startAtServer(bench::XWatch &x, const std::vector<std::string> &argv)
{
    const double t0 = bench::nowUs();
    const pid_t pid = spawn(argv);
    double at = 0;
    const xcb_window_t window = x.firstDamage(400, kWindowMs, at);
    Startup s;
    s.peakKb = peakMemoryKbOf(std::to_string(pid));
    kill(pid, SIGKILL);
    rusage usage{};
    wait4(pid, nullptr, 0, &usage);
    s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    if (!window)
        bench::fatal(("no drawing into a window of " + argv[0]).c_str());
    s.ms = (at - t0) / 1000;
    return s;
}

void startup(const std::string &self, const std::string &console, const std::string &minimal)
{
    constexpr int kRounds = 21;
    const Startup probe = startOnce({self, "console"});
    if (probe.kinds.empty())
        bench::fatal("the console's window reported no controls");
    bench::XWatch x;  // one connection: the programs' windows come and go under it
    startAtServer(x, {console});  // warm-up of both
    startAtServer(x, {minimal, probe.kinds});
    std::vector<double> consoleMs, minimalMs, consoleKb, minimalKb;
    for (int round = 0; round < kRounds; ++round) {
        Startup a, b;
        if (round % 2 == 0) {
            a = startAtServer(x, {console});
            b = startAtServer(x, {minimal, probe.kinds});
        } else {
            b = startAtServer(x, {minimal, probe.kinds});
            a = startAtServer(x, {console});
        }
        consoleMs.push_back(a.ms);
        minimalMs.push_back(b.ms);
        consoleKb.push_back(double(a.peakKb));
        minimalKb.push_back(double(b.peakKb));
    }
    int controls = 0;
    for (std::size_t at = probe.kinds.find('='); at != std::string::npos;
         at = probe.kinds.find('=', at + 1))
        controls += std::stoi(probe.kinds.substr(at + 1));
    std::printf("start-up to the first drawing into the window, seen at the X server (%d rounds,"
                " alternating; fresh processes)\n",
                kRounds);
    std::printf("  controls: %d (%s)\n", controls, probe.kinds.c_str());
    std::printf("  udpconsole:          median %6.1f ms, peak memory %6.1f MiB\n",
                bench::median(consoleMs), bench::median(consoleKb) / 1024);
    std::printf("  bench_minimalwindow: median %6.1f ms, peak memory %6.1f MiB\n",
                bench::median(minimalMs), bench::median(minimalKb) / 1024);
    bench::target("start-up, udpconsole / minimal window (median of pairs)",
                  bench::median(bench::ratios(consoleMs, minimalMs)), 1.1);
    bench::target("peak memory (VmHWM), udpconsole / minimal (median of pairs)",
                  bench::median(bench::ratios(consoleKb, minimalKb)), 1.2);
}

// ---- start-up with a targets file ----

// The two sizes of the operator's targets file measured: a hall's modules, and a list as long as
// an operator may keep.
constexpr int kTargetEntries = 200;
constexpr int kManyTargetEntries = 10000;

// Configuration folders for the programs started: an empty one, and one with a targets file of
// each size.
struct ConfigFolders
{
    QTemporaryDir root;
    std::string empty, none;
    std::map<int, std::string> withFile;  // by the number of entries
};

// `entries` entries with all six keys, a comment every ten, names with umlauts; the first sets
// another port, so that the start runs the port change too.
QByteArray targetsFile(int entries)
{
    QByteArray text = "# Die Module der Halle\n";
    for (int i = 0; i < entries; ++i) {
        if (i % 10 == 0)
            text += "\n# Reihe " + QByteArray::number(i / 10 + 1) + "\n";
        text += QStringLiteral("[Wärmepumpe %1 Halle %2]\nZiel=127.0.0.%3\nPort=%4\nBefehl=3\n"
                               "Gruppe=32\nModul=%5\nWert=090\n")
                    .arg(i + 1)
                    .arg(i % 7 + 1)
                    .arg(i % 250 + 1)
                    .arg(8091 + i % 1000)
                    .arg(900 + i % 100, 3, 10, QChar(u'0'))
                    .toUtf8();
    }
    return text;
}

void makeConfigFolders(ConfigFolders &folders)
{
    if (!folders.root.isValid())
        bench::fatal("no temporary folder");
    const QString empty = folders.root.filePath("empty");
    QDir().mkpath(empty);
    for (const int entries : {kTargetEntries, kManyTargetEntries}) {
        const QString withFile = folders.root.filePath(QStringLiteral("with-%1").arg(entries));
        QDir().mkpath(withFile + "/udpconsole");
        QFile file(withFile + "/udpconsole/targets.conf");
        const QByteArray text = targetsFile(entries);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            bench::fatal("the targets file could not be written");
        file.close();
        // The file must be one the console uses, else its list would not be what is measured.
        const core::Targets read = core::loadTargets(file.fileName());
        if (!read.fromFile || read.entries.size() != entries)
            bench::fatal("the targets file is not used whole");
        folders.withFile[entries] = QFile::encodeName(withFile).toStdString();
    }
    folders.empty = QFile::encodeName(empty).toStdString();
    folders.none = QFile::encodeName(folders.root.filePath("none")).toStdString();
}

void useConfig(const std::string &home, const std::string &dirs)
{
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
}

void startupWithTargets(const ConfigFolders &folders, const std::string &console, int entries,
                        int rounds, double limit)
{
    bench::XWatch x;
    const auto start = [&](bool withFile) {
        useConfig(withFile ? folders.withFile.at(entries) : folders.empty, folders.none);
        return startAtServer(x, {console});
    };
    start(true);  // warm-up of both
    start(false);
    std::vector<double> withMs, withoutMs, withKb, withoutKb, withCpu, withoutCpu;
    for (int round = 0; round < rounds; ++round) {
        Startup a, b;
        if (round % 2 == 0) {
            a = start(true);
            b = start(false);
        } else {
            b = start(false);
            a = start(true);
        }
        withMs.push_back(a.ms);
        withoutMs.push_back(b.ms);
        withKb.push_back(double(a.peakKb));
        withoutKb.push_back(double(b.peakKb));
        withCpu.push_back(a.cpuMs);
        withoutCpu.push_back(b.cpuMs);
    }
    useConfig(folders.empty, folders.none);
    std::printf("start-up of udpconsole to the first drawing into the window, with a targets file"
                " of %d entries (%d rounds, alternating; fresh processes)\n",
                entries, rounds);
    std::printf("  with the file:    median %6.1f ms, CPU %5.1f ms, peak memory %6.1f MiB\n",
                bench::median(withMs), bench::median(withCpu), bench::median(withKb) / 1024);
    std::printf("  without a file:   median %6.1f ms, CPU %5.1f ms, peak memory %6.1f MiB\n",
                bench::median(withoutMs), bench::median(withoutCpu),
                bench::median(withoutKb) / 1024);
    // The process's own CPU time varies less on a shared machine than the time at the server.
    std::printf("  CPU time to the first drawing, with / without (median of pairs): %.3f\n",
                bench::median(bench::ratios(withCpu, withoutCpu)));
    const std::string what =
        "start-up, " + std::to_string(entries) + "-entry targets file / none (median of pairs)";
    bench::target(what.c_str(), bench::median(bench::ratios(withMs, withoutMs)), limit);
}

// ---- a click to the painted answer line ----

// The console's window and the baseline's share the places of the log, "leeren" and
// "Send Message".
const QPoint kSendAt(664 + 64, 392 + 40);
const QPoint kClearAt(704 + 40, 120 + 40);
const QRect kFirstLine(4 + 6, 112 + 4, 430, 16);   // the log's first line
const QRect kSecondLine(4 + 6, 112 + 23, 90, 14);  // the start of its second: "Antwort :"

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
        bench::fatal(("no window from " + argv[0]).c_str());
    x.settle(c.window, 400);
    c.origin = x.origin(c.window);
    return c;
}

// One click on "Send Message" in an emptied log; ms until the answer line is on the screen.
double clickToAnswer(bench::XWatch &x, const Clicker &c)
{
    x.click(c.origin + kClearAt);
    x.settle(c.window, 40);
    if (x.darkPixels(c.window, kFirstLine) != 0)
        bench::fatal("the log was not emptied");
    const double t0 = bench::nowUs();
    double t1 = 0;
    x.click(c.origin + kSendAt);
    if (!x.damageUntil(c.window, 5000, [&](double now) {
            if (x.darkPixels(c.window, kSecondLine) > 10) {
                t1 = now;
                return true;
            }
            return false;
        })) {
        std::fprintf(stderr, "first line %d, second %d dark pixels\n",
                     x.darkPixels(c.window, kFirstLine), x.darkPixels(c.window, kSecondLine));
        bench::fatal("no answer line");
    }
    return (t1 - t0) / 1000;
}

void exchange(const std::string &self, const std::string &baseline)
{
    constexpr int kRounds = 300;
    testsupport::LoopbackPeer consolePeer;
    testsupport::LoopbackPeer baselinePeer;
    bench::XWatch x;
    const Clicker console = startClicker(
        x, {self, "exchange", consolePeer.address().toStdString(),
            std::to_string(consolePeer.port())});
    const Clicker qt = startClicker(
        x, {baseline, baselinePeer.address().toStdString(), std::to_string(baselinePeer.port())});
    for (int i = 0; i < 5; ++i) {  // warm-up
        clickToAnswer(x, console);
        clickToAnswer(x, qt);
    }
    std::vector<double> consoleMs, qtMs;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            consoleMs.push_back(clickToAnswer(x, console));
            qtMs.push_back(clickToAnswer(x, qt));
        } else {
            qtMs.push_back(clickToAnswer(x, qt));
            consoleMs.push_back(clickToAnswer(x, console));
        }
    }
    stop(console.pid);
    stop(qt.pid);
    if (consolePeer.receivedCount() < kRounds || baselinePeer.receivedCount() < kRounds)
        bench::fatal("a peer missed datagrams");
    std::printf("a click on \"Send Message\" to the painted answer line, seen at the X server"
                " (%d clicks each, alternating)\n",
                kRounds);
    std::printf("  the console's window:            median %6.2f ms, max %6.2f ms\n",
                bench::median(consoleMs), bench::maximum(consoleMs));
    std::printf("  QUdpSocket + appendPlainText():  median %6.2f ms, max %6.2f ms\n",
                bench::median(qtMs), bench::maximum(qtMs));
    bench::target("click to answer line, console / Qt baseline (median of pairs)",
                  bench::median(bench::ratios(consoleMs, qtMs)), 1.1);
}

int exchangeWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    NoBoxes boxes;
    net::UdpClient client;
    TUDPMainForm window(boxes, net::systemHostQueries(), client);
    window.eZiel_IP->setText(QString::fromLatin1(argv[2]));
    window.eZiel_Port->setText(QString::fromLatin1(argv[3]));
    window.show();
    window.activateWindow();
    return QApplication::exec();
}

// ---- the log ----

std::map<int, double> logFigures(const std::string &text)
{
    std::map<int, double> figures;
    std::size_t at = 0;
    while ((at = text.find("lines ", at)) != std::string::npos) {
        int length = 0;
        double us = 0;
        if (std::sscanf(text.c_str() + at, "lines %d: median %lf us", &length, &us) == 2)
            figures[length] = us;
        at += 6;
    }
    return figures;
}

// The figures of one log run, which must end within kLogRunMs; a run that fails or overruns is
// made again, up to kLogAttempts times.
std::map<int, double> logRun(const std::vector<std::string> &argv)
{
    for (int attempt = 1; attempt <= kLogAttempts; ++attempt) {
        std::string text;
        if (bench::outputWithin(argv, kLogRunMs, text)) {
            std::map<int, double> figures = logFigures(text);
            if (!figures.empty())
                return figures;
        }
        std::fprintf(stderr, "bench_window: no log figures from %s (attempt %d of %d)\n",
                     argv[0].c_str(), attempt, kLogAttempts);
    }
    bench::fatal("the log runs failed");
}

void logAppend(const std::string &self, const std::string &baseline)
{
    constexpr int kRounds = 5;
    // Held for the whole section: without a client of its own the server resets after each
    // program, and the next one would connect during the reset.
    const bench::XWatch held;
    std::map<int, std::vector<double>> consoleUs, plainUs, ratio;
    for (int round = 0; round < kRounds; ++round) {
        std::map<int, double> a, b;
        if (round % 2 == 0) {
            a = logRun({self, "append"});
            b = logRun({baseline});
        } else {
            b = logRun({baseline});
            a = logRun({self, "append"});
        }
        for (const auto &[length, us] : a) {
            consoleUs[length].push_back(us);
            plainUs[length].push_back(b[length]);
            ratio[length].push_back(b[length] > 0 ? us / b[length] : 0);
        }
    }
    std::printf("one log line appended and painted (median of 300 lines; %d runs each,"
                " alternating)\n",
                kRounds);
    for (const auto &[length, us] : consoleUs) {
        std::printf("  at %6d lines: appendLogLine() %7.1f us, appendPlainText() %7.1f us\n",
                    length, bench::median(us), bench::median(plainUs[length]));
    }
    for (const auto &[length, r] : ratio) {
        const std::string what = "appendLogLine / appendPlainText at " + std::to_string(length)
            + " lines";
        bench::target(what.c_str(), bench::median(r), 1.1);
    }
}

int appendWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    NoBoxes boxes;
    net::UdpClient client;
    TUDPMainForm window(boxes, net::systemHostQueries(), client);
    bench::runLog(window, [&window](const QString &line) { window.appendLogLine(line); });
    std::fflush(stdout);
    _exit(0);  // a log of 100,000 lines takes its time to tear down; not measured
}

// ---- typing into the selector ----

// The median per key of one typing run, which must end within kLogRunMs; a run that fails is
// made again, up to kLogAttempts times.
double typingRun(const std::vector<std::string> &argv)
{
    for (int attempt = 1; attempt <= kLogAttempts; ++attempt) {
        std::string text;
        double us = 0;
        if (bench::outputWithin(argv, kLogRunMs, text)) {
            const std::size_t at = text.find("typing: median ");
            if (at != std::string::npos
                && std::sscanf(text.c_str() + at, "typing: median %lf us", &us) == 1)
                return us;
        }
        std::fprintf(stderr, "bench_window: no typing figure from %s (attempt %d of %d)\n",
                     argv[0].c_str(), attempt, kLogAttempts);
    }
    bench::fatal("the typing runs failed");
}

void typing(const std::string &self, const std::string &baseline)
{
    constexpr int kRounds = 7;
    const bench::XWatch held;  // as for the log: programs come and go in a row
    std::vector<double> consoleUs, qtUs;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            consoleUs.push_back(typingRun({self, "selector"}));
            qtUs.push_back(typingRun({baseline}));
        } else {
            qtUs.push_back(typingRun({baseline}));
            consoleUs.push_back(typingRun({self, "selector"}));
        }
    }
    std::printf("a key typed into the target selector with %d entries, handled and painted"
                " (median of %d keys; %d runs each, alternating)\n",
                bench::kSelectorEntries, int(bench::typedName().size()) * bench::kTypingRounds, kRounds);
    std::printf("  the console's selector:             median %7.1f us\n",
                bench::median(consoleUs));
    std::printf("  QComboBox with Qt's completer:      median %7.1f us\n", bench::median(qtUs));
    bench::target("typing, selector / QComboBox with completer (median of pairs)",
                  bench::median(bench::ratios(consoleUs, qtUs)), 1.2);
}

int typingWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    auto *selector = new TargetSelector(&window);
    selector->setEntries(bench::selectorEntries(), QString());
    bench::placeSelector(window, selector);
    bench::runTyping(window, selector);
    _exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "console")
        return consoleStartup(argc, argv);
    if (mode == "exchange" && argc > 3)
        return exchangeWindow(argc, argv);
    if (mode == "append")
        return appendWindow(argc, argv);
    if (mode == "selector")
        return typingWindow(argc, argv);
    const std::string only = mode;

    ConfigFolders folders;
    makeConfigFolders(folders);
    useConfig(folders.empty, folders.none);
    if (only.empty() || only == "startup")
        startup(argv[0], BENCH_UDPCONSOLE, BENCH_MINIMALWINDOW);
    // The difference looked for at 200 entries is a percent or two of the start-up: more rounds.
    if (only.empty() || only == "targets")
        startupWithTargets(folders, BENCH_UDPCONSOLE, kTargetEntries, 61, 1.02);
    if (only.empty() || only == "targets" || only == "manytargets")
        startupWithTargets(folders, BENCH_UDPCONSOLE, kManyTargetEntries, 21, 1.2);
    if (only.empty() || only == "click")
        exchange(argv[0], BENCH_QTEXCHANGE);
    if (only.empty() || only == "log")
        logAppend(argv[0], BENCH_LOGBASELINE);
    if (only.empty() || only == "typing")
        typing(argv[0], BENCH_SELECTORBASELINE);
    return 0;
}
