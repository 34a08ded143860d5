#include "window/shell.h"

#include "window/mainwindow.h"
#include "core/text.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <cxxabi.h>
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace {

// An address within the program, counted from the start of the module that holds it.
quintptr moduleOffset(const void *address)
{
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fbase)
        return reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_fbase);
    return reinterpret_cast<quintptr>(address);
}

} // namespace

QString startupErrorReport(const QString &kind, const QString &moduleFile, quintptr address,
                           const QString &message)
{
    const QString stop = (!message.isEmpty() && !message.endsWith(u'.')) ? QStringLiteral(".")
                                                                           : QString();
    return QStringLiteral("Exception %1 in Modul %2 bei %3.\r\n%4%5\r\n")
        .arg(kind, moduleFile, QStringLiteral("%1").arg(address, 8, 16, QChar(u'0')).toUpper(),
             message, stop);
}

QString errorKindName(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
}

QString commandLineAnswer(const QStringList &arguments)
{
    if (arguments.contains(u"-h") || arguments.contains(u"--help")) {
        return QStringLiteral(
            "usage: udpconsole [Qt options]\n"
            "The operator console: one window that sends command datagrams over UDP to\n"
            "controller modules and shows their answers (man udpconsole).\n"
            "\n"
            "  -h, --help        this text\n"
            "  --version         the version\n"
            "\n"
            "The options of every Qt program, among them:\n"
            "  -platform NAME    the Qt platform plugin (xcb, wayland, offscreen)\n"
            "  -display DISPLAY  the X display, with xcb\n"
            "  -style NAME       the widget style (Fusion)\n");
    }
    if (arguments.contains(u"--version"))
        return QStringLiteral("udpconsole " UDPCONSOLE_VERSION "\n");
    return {};
}

bool installQtTranslations(QTranslator &translator)
{
    if (!translator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

int runConsole(const ShellDeps &deps)
{
    // A save past a file size limit (ulimit -f) fails with EFBIG and brings its message, the
    // file as it was; by default SIGXFSZ would end the console, its log lost.
    std::signal(SIGXFSZ, SIG_IGN);
    QTranslator qtTexts;
    installQtTranslations(qtTexts);

    const QString programPath = QCoreApplication::applicationFilePath();
    const QString title = core::applicationTitle(programPath);
    QtMessageService realBoxes(title);
    MessageService &messages = deps.messages ? *deps.messages : realBoxes;
    QApplication::setQuitOnLastWindowClosed(true);

    // The endpoint first: building it starts the network stack. It outlives the window.
    std::unique_ptr<net::UdpClient> client;
    std::unique_ptr<TUDPMainForm> window;
    try {
        client = std::make_unique<net::UdpClient>(deps.lookup, deps.socketApi);
        window = std::make_unique<TUDPMainForm>(messages, deps.hostQueries, *client);
    } catch (const std::exception &error) {
        const QString message = core::failureOf(std::current_exception()).message;
        messages.showStartupError(startupErrorReport(
            errorKindName(error), QFileInfo(programPath).fileName(),
            moduleOffset(reinterpret_cast<const void *>(&runConsole)), message));
        return 1;
    }

    window->show();
    window->activateWindow();
    const int code = QApplication::exec();
    window.reset();
    client.reset();
    return code;
}

namespace {

// Qt reports a window system it cannot reach (no display, no usable platform plugin) with
// several lines and then aborts. Until the application exists, its window-system messages are
// held back; a fatal one then becomes one line on standard error and the exit code 1, as for
// every other failed start-up.
bool g_starting = true;
QtMessageHandler g_qtHandler = nullptr;
QByteArray g_windowSystemSays;

void startupMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_starting) {
        if (type == QtFatalMsg) {
            const QByteArray why = g_windowSystemSays.isEmpty()
                ? message.section(u'\n', 0, 0).toLocal8Bit()
                : g_windowSystemSays;
            std::fprintf(stderr, "udpconsole: no display could be opened: %s\n",
                         why.constData());
            std::fflush(stderr);
            std::_Exit(1);
        }
        if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
            if (g_windowSystemSays.isEmpty())
                g_windowSystemSays = message.simplified().toLocal8Bit();
            return;
        }
    }
    g_qtHandler(type, context, message);
}

} // namespace

int runProgram(int &argc, char **argv)
{
    // Before QApplication, which would need a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const QString answer = commandLineAnswer(arguments); !answer.isEmpty()) {
        std::fputs(answer.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    g_qtHandler = qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    g_starting = false;
    g_windowSystemSays.clear();
    return runConsole();
}
