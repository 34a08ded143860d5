// The console's window for a screen reader's look at it (check_atspi.py): the real window with
// the fake local computer "steuer-pc", shown until the reader is done.

#include "tests/window/windowfixture.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    windowtest::RecordingMessages messages;
    auto window = windowtest::makeWindow(messages);
    window->show();
    window->activateWindow();
    return QApplication::exec();
}
