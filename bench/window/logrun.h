#pragma once

// The log benchmark's run, the same in the console's window and in the baseline program: lines
// appended one at a time, each painted before the next, at three lengths of the log. Prints
// "lines N: median M us" per length.

#include "bench/support/benchutil.h"

#include <QApplication>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <functional>

namespace bench {

inline QString logLine(int n)
{
    return n % 2 ? QStringLiteral("Antwort : 332900090 %1").arg(n)
                 : QStringLiteral("Sende   : \"332900090\" zu 127.0.0.1 :: 8090");
}

inline void runLog(QWidget &window, const std::function<void(const QString &)> &append)
{
    window.show();
    window.activateWindow();
    for (int i = 0; i < 200 && !(window.windowHandle() && window.windowHandle()->isExposed());
         ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(10000);
    }
    QApplication::processEvents();
    constexpr int kMeasured = 300;
    int n = 0;
    for (const int length : {0, 10000, 100000}) {
        while (n < length)  // filled unpainted
            append(logLine(n++));
        QApplication::processEvents();
        std::vector<double> us;
        for (int i = 0; i < kMeasured; ++i) {
            const double t0 = nowUs();
            append(logLine(n++));
            QApplication::processEvents();  // paints the new line
            us.push_back(nowUs() - t0);
        }
        std::printf("lines %d: median %.1f us\n", length, median(us));
        std::fflush(stdout);
    }
}

} // namespace bench
