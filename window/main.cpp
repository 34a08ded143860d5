#include "window/shell.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int main(int argc, char *argv[])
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
