#pragma once

// The selector benchmark's run, the same in the console's target selector and in the baseline
// program (an editable QComboBox with Qt's own completer): 10,000 entries, and the name of one
// near the end typed key by key into an emptied selector, each key handled and painted before
// the next. Prints "typing: median M us" over every key of every round.

#include "bench/support/benchutil.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

namespace bench {

constexpr int kSelectorEntries = 10000;
constexpr int kTypingRounds = 20;

// "Wärmepumpe 00000 Halle 1" to "Wärmepumpe 09999 Halle 7", in this order: every key of the
// typed name below has its first match further down the list ("Wärmepumpe 09" at 9,000).
inline QStringList selectorEntries()
{
    QStringList names;
    names.reserve(kSelectorEntries);
    for (int i = 0; i < kSelectorEntries; ++i)
        names.append(QStringLiteral("Wärmepumpe %1 Halle %2").arg(i, 5, 10, QChar(u'0')).arg(i % 7 + 1));
    return names;
}

inline QString typedName() { return QStringLiteral("Wärmepumpe 09876 Halle 6"); }

// The selector's place and font in the console's window.
inline void placeSelector(QWidget &window, QComboBox *selector)
{
    window.resize(814, 492);
    selector->setGeometry(8, 328, 681, 26);
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(16);
    font.setHintingPreference(QFont::PreferFullHinting);
    selector->setFont(font);
}

inline void runTyping(QWidget &window, QComboBox *selector)
{
    window.show();
    window.activateWindow();
    for (int i = 0; i < 200 && !(window.windowHandle() && window.windowHandle()->isExposed());
         ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(10000);
    }
    selector->setFocus();
    QApplication::processEvents();
    const QString name = typedName();
    std::vector<double> us;
    for (int round = 0; round < kTypingRounds; ++round) {
        selector->lineEdit()->clear();
        QApplication::processEvents();
        for (const QChar c : name) {
            // Where the keyboard's keys go: the focus widget, else the selector itself.
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : selector;
            const int key = c.isLetterOrNumber() ? c.toUpper().unicode() : c.unicode();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            const double t0 = nowUs();
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            QApplication::processEvents();  // paints the completed text
            us.push_back(nowUs() - t0);
            // Both complete: the first key already shows a whole entry.
            if (selector->currentText().size() == 1)
                fatal("the selector does not complete what is typed");
        }
        if (selector->currentText() != name)
            fatal(qPrintable(QStringLiteral("the selector shows \"%1\" after typing \"%2\"")
                                 .arg(selector->currentText(), name)));
    }
    std::printf("typing: median %.1f us\n", median(us));
    std::fflush(stdout);
}

} // namespace bench
