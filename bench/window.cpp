// The window's costs under a real X server (bench/run gives it its own Xvfb):
//  - start-up to the first painted window, and peak memory, of the console (runConsole(), as
//    udpconsole starts) against a minimal Qt Widgets window with as many controls of the same
//    kinds, both as fresh processes, alternating;
//  - appending 100,000 lines to the log through the window's append function: the last 1,000
//    against the first 1,000, each block painted before the next.
//
// bench_window               runs both and prints the figures
// bench_window console       one start-up of the console (prints "painted <VmHWM kB>")
// bench_window minimal KINDS one start-up of the minimal window (KINDS: QLabel=17,QLineEdit=6,...)

#include "app/mainwindow.h"
#include "app/shell.h"
#include "bench/benchutil.h"
#include "net/udpclient.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

// One executable plays both parent and child: without a mode it starts itself again as a fresh
// process for each measurement, and the start-up children report in one line on standard output.
// startupAndMemory first runs the console once to learn its kinds of controls and passes that
// string on, so the minimal window is built from the same counts. In either start-up child a
// FirstPaint filter leads to reportAndExit, whose line startOnce times and parses. The log run
// comes last, in a child of its own that prints its figures itself.
extern char **environ;

namespace {

// Returns 0 when the key is not found. The figure covers the process's life up to this call, so it
// is read as late as possible, in reportAndExit.
long peakMemoryKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        // Drops the rest of the line, so that the next word read is again the first of a line and
        // a value is not taken for a key.
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// After the first paint of a widget of the watched window, the rest of that repaint and its
// flush run in the same event; the zero timer fires after them.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(std::function<bool(QWidget *)> watched) : m_watched(std::move(watched)) {}
    // Has to be set before the first watched paint: calling an empty std::function throws.
    std::function<void()> onPainted;

protected:
    // Installed on the application, it sees the events of all its widgets, so m_seen limits the
    // callback to one call. Returning false lets the paint go on to its widget; otherwise nothing
    // would be drawn.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // The order of the tests matters: isWidgetType() has to hold before the cast to QWidget,
        // because a paint event can also go to a QWindow.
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
    // Frames hold controls without making them their parts: a named label in a named group box
    // counts, and so does the group box itself.
    const auto frame = [](const QWidget *p) {
        return p->objectName() == u"ClientScrollArea" || p->objectName() == u"ClientArea"
            || p->inherits("QGroupBox");
    };
    if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))
        || w->objectName() == u"ClientScrollArea" || w->objectName() == u"ClientArea")
        return false;
    // Walks up to the window. Unnamed ancestors, those named qt_... and frames are passed over;
    // the first other named one makes w an inner part.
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
        // inherits() also accepts subclasses, so a class derived from QLabel counts as QLabel; the
        // first match in kKinds decides.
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
    // The map keeps the kinds sorted, so the same window gives the same text, for instance
    // "QLabel=17,QLineEdit=6".
    for (const auto &[kind, n] : count)
        text += (text.empty() ? "" : ",") + kind + "=" + std::to_string(n);
    return text;
}

void reportAndExit(const std::string &extra)
{
    std::printf("painted %ld %s\n", peakMemoryKb(), extra.c_str());
    // _exit() does not flush stdio, and output to a pipe is buffered: without this the parent
    // would see no line.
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

private:
    // Exiting without a "painted" line makes startOnce in the parent stop the whole run.
    [[noreturn]] static void fail(const QString &text)
    {
        std::fprintf(stderr, "bench_window: the console showed a box: %s\n", qPrintable(text));
        _exit(3);
    }
};

int consoleStartup(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // window() climbs to the top-level widget, so the paint of a child control counts as well.
    FirstPaint first([](QWidget *w) { return w->window()->objectName() == u"UDPMainForm"; });
    first.onPainted = [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"UDPMainForm")
                reportAndExit(kindsOf(w));
        }
        reportAndExit("");
    };
    // Installed before runConsole() shows anything, so the first paint cannot be missed. The
    // filter and boxes live in this frame and outlast that call.
    app.installEventFilter(&first);
    NoBoxes boxes;
    ShellDeps deps;
    deps.messages = &boxes;
    return runConsole(deps);
}

int minimalStartup(int argc, char *argv[], const std::string &kinds)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(814, 492);
    int placed = 0;
    auto place = [&](QWidget *w) {
        // Five to a row: with placed = 7 the control is in column 2 of row 1, at x = 330, y = 58.
        w->setGeometry(10 + (placed % 5) * 160, 10 + (placed / 5) * 48, 150, 40);
        ++placed;
    };
    std::size_t at = 0;
    while (at < kinds.size()) {
        // Without a further comma, find() gives npos and min() the string's end.
        // "QLabel=17,QLineEdit=6" gives ends 9 and 21; at then becomes 22 and the loop stops.
        const std::size_t end = std::min(kinds.find(',', at), kinds.size());
        const std::string item = kinds.substr(at, end - at);
        at = end + 1;
        const std::string kind = item.substr(0, item.find('='));
        const int n = std::stoi(item.substr(item.find('=') + 1));
        for (int i = 0; i < n; ++i) {
            const QString text = QStringLiteral("%1 %2").arg(QString::fromStdString(kind)).arg(i);
            if (kind == "QGroupBox")
                place(new QGroupBox(text, &window));
            else if (kind == "QLabel")
                place(new QLabel(text, &window));
            else if (kind == "QPushButton")
                place(new QPushButton(text, &window));
            else if (kind == "QPlainTextEdit")
                place(new QPlainTextEdit(text, &window));
            else if (kind == "QComboBox") {
                auto *c = new QComboBox(&window);
                c->setEditable(true);
                c->addItems({text, text + u'+'});
                place(c);
            } else if (kind == "QLineEdit")
                place(new QLineEdit(text, &window));
            else if (kind == "QToolButton") {
                auto *b = new QToolButton(&window);
                b->setText(text);
                place(b);
            } else {  // the custom controls: an up-down arrow pair
                // The pair takes one cell and counts as one control, its two buttons sharing the
                // 40 pixels of height.
                auto *pair = new QWidget(&window);
                auto *up = new QToolButton(pair);
                auto *down = new QToolButton(pair);
                up->setArrowType(Qt::UpArrow);
                down->setArrowType(Qt::DownArrow);
                up->setGeometry(0, 0, 150, 20);
                down->setGeometry(0, 20, 150, 20);
                place(pair);
            }
        }
    }
    FirstPaint first([&window](QWidget *w) { return w->window() == &window; });
    first.onPainted = [] { reportAndExit(""); };
    app.installEventFilter(&first);
    window.show();
    window.activateWindow();
    return QApplication::exec();
}

// What one child showed: ms is measured by the parent, the rest comes from the child's line. kinds
// stays empty for the minimal window.
struct Startup
{
    double ms = 0;
    long peakKb = 0;
    std::string kinds;
};

Startup startOnce(const std::vector<std::string> &argv)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        bench::fatal("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Taken before the spawn, so process creation and library loading are part of the start-up
    // time.
    const double t0 = bench::nowUs();
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        bench::fatal("cannot start bench_window");
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go: otherwise a child that dies silently would
    // give no end of file, and poll() would wait out its limit.
    close(out[1]);

    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // Reads single bytes so that the clock stops at the newline. The 20 s limit holds for each
    // wait, not for the whole line; an end of file also ends the loop.
    while (poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    const double t1 = bench::nowUs();
    close(out[0]);
    int status = 0;
    // A child that hangs would block waitpid() forever. One that has already exited keeps its pid
    // until it is waited for, so the signal cannot hit another process.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (line.rfind("painted ", 0) != 0)
        bench::fatal(("no first paint from " + argv[1]).c_str());

    Startup s;
    s.ms = (t1 - t0) / 1000;
    // "painted " is 8 characters long. In "painted 81234 QLabel=17" the next space is at 13, so
    // the number is the 5 characters from 8 and the kinds start at 14.
    const std::size_t space = line.find(' ', 8);
    s.peakKb = std::stol(line.substr(8, space - 8));
    if (space != std::string::npos)
        s.kinds = line.substr(space + 1);
    return s;
}

void startupAndMemory(const std::string &self)
{
    constexpr int kRounds = 15;
    // Only the kinds of this run are used; its time is discarded, as it also serves as the
    // console's warm-up.
    const Startup probe = startOnce({self, "console"});
    if (probe.kinds.empty())
        bench::fatal("the console's window reported no controls");
    startOnce({self, "minimal", probe.kinds});  // warm-up of both
    std::vector<double> consoleMs, minimalMs, consoleKb, minimalKb;
    for (int round = 0; round < kRounds; ++round) {
        Startup a, b;
        // Swapping the order each round keeps a drift of the machine from favouring one side. The
        // results of one round share an index, which the pairwise ratios rely on.
        if (round % 2 == 0) {
            a = startOnce({self, "console"});
            b = startOnce({self, "minimal", probe.kinds});
        } else {
            b = startOnce({self, "minimal", probe.kinds});
            a = startOnce({self, "console"});
        }
        consoleMs.push_back(a.ms);
        minimalMs.push_back(b.ms);
        consoleKb.push_back(double(a.peakKb));
        minimalKb.push_back(double(b.peakKb));
    }
    int controls = 0;
    // stoi() stops at the comma, so each '=' adds its own count: "QLabel=17,QLineEdit=6" gives 23.
    for (std::size_t at = probe.kinds.find('='); at != std::string::npos;
         at = probe.kinds.find('=', at + 1))
        controls += std::stoi(probe.kinds.substr(at + 1));
    std::printf("start-up to the first painted window (%d rounds, alternating; fresh processes)\n",
                kRounds);
    std::printf("  controls: %d (%s)\n", controls, probe.kinds.c_str());
    std::printf("  console:  median %6.1f ms, peak memory %6.1f MiB\n", bench::median(consoleMs),
                bench::median(consoleKb) / 1024);
    std::printf("  minimal:  median %6.1f ms, peak memory %6.1f MiB\n", bench::median(minimalMs),
                bench::median(minimalKb) / 1024);
    bench::target("start-up time, console / minimal (median of pairs)",
                  bench::median(bench::ratios(consoleMs, minimalMs)), 1.3);
    bench::target("peak memory (VmHWM), console / minimal (median of pairs)",
                  bench::median(bench::ratios(consoleKb, minimalKb)), 1.2);
}

int logAppend(int argc, char *argv[])
{
    constexpr int kLines = 100000;
    constexpr int kBlock = 1000;
    QApplication app(argc, argv);
    NoBoxes boxes;
    net::UdpClient client;
    TUDPMainForm window(boxes, net::systemHostQueries(), client);
    window.show();
    window.activateWindow();
    // Waits for the X server to expose the window, for roughly 2 s at most, since an unexposed
    // window would not be painted and the blocks would look too cheap.
    for (int i = 0; i < 100 && !window.windowHandle()->isExposed(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(10000);
    }
    // Handles what is still pending from showing the window, so that the first block is not
    // charged for it.
    QApplication::processEvents();

    std::vector<double> blockMs;
    for (int block = 0; block < kLines / kBlock; ++block) {
        const double t0 = bench::nowUs();
        for (int i = 0; i < kBlock; ++i) {
            const int n = block * kBlock + i;
            window.appendLogLine(n % 2 ? QStringLiteral("Antwort : 332900090 %1").arg(n)
                                       : QStringLiteral("Sende   : \"332900090\" zu 127.0.0.1 :: 8090"));
        }
        QApplication::processEvents();  // paint what the block appended
        blockMs.push_back((bench::nowUs() - t0) / 1000);
    }
    const std::vector<double> firstFive(blockMs.begin(), blockMs.begin() + 5);
    const std::vector<double> lastFive(blockMs.end() - 5, blockMs.end());
    double total = 0;
    for (double ms : blockMs)
        total += ms;
    std::printf("appending %d lines to the log, painted after every %d (shown, under Xvfb)\n",
                kLines, kBlock);
    std::printf("  first %d: %.1f ms; last %d: %.1f ms; all: %.0f ms (%.1f us per line)\n", kBlock,
                blockMs.front(), kBlock, blockMs.back(), total, total * 1000 / kLines);
    std::printf("  median of the first 5 blocks %.1f ms, of the last 5 blocks %.1f ms\n",
                bench::median(firstFive), bench::median(lastFive));
    // Compares two single blocks, the 100th with the first; the medians of five printed above show
    // whether one of them was an outlier.
    bench::target("last 1,000 appends / first 1,000", blockMs.back() / blockMs.front(), 2);
    std::fflush(stdout);
    _exit(0);  // a log of 100,000 lines takes its time to tear down; not measured
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "console")
        return consoleStartup(argc, argv);
    if (mode == "minimal" && argc > 2)
        return minimalStartup(argc, argv, argv[2]);
    if (mode == "append")
        return logAppend(argc, argv);

    // argv[0] has to be a path that can be opened from the working directory, as posix_spawn()
    // does not search PATH.
    startupAndMemory(argv[0]);
    const pid_t pid = [&] {
        std::vector<char *> args{argv[0], const_cast<char *>("append"), nullptr};
        pid_t p = -1;
        // No file actions here: the child inherits standard output and prints its own figures
        // there, so only its end has to be awaited.
        posix_spawn(&p, argv[0], nullptr, nullptr, args.data(), environ);
        return p;
    }();
    int status = 0;
    waitpid(pid, &status, 0);
    return 0;
}
