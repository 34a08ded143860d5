// Baseline of the selector benchmark: an editable QComboBox of the selector's place and font,
// with Qt's own completer as setEditable() installs it (inline, ignoring case), and the same
// 10,000 entries.

#include "bench/window/typingrun.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    auto *selector = new QComboBox(&window);
    selector->setEditable(true);
    selector->setInsertPolicy(QComboBox::NoInsert);
    selector->setMaxVisibleItems(8);
    selector->addItems(bench::selectorEntries());
    bench::placeSelector(window, selector);
    bench::runTyping(window, selector);
    _exit(0);
}
