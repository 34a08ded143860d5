// Baseline of the start-up benchmark: a minimal Qt Widgets window of the console's size with as
// many controls of each kind as the console has, built and shown, nothing else.
//   bench_minimalwindow KINDS   (e.g. QLabel=17,QLineEdit=6,...)

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <string>

// Reads the list of kinds and counts from the first argument, creates that many child widgets of
// each kind on one window, lays them out in a grid through a shared running index, then shows the
// window and runs the event loop. Without an argument the list is empty and the window stays bare.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const std::string kinds = argc > 1 ? argv[1] : "";
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(814, 492);
    int placed = 0;
    auto place = [&](QWidget *w) {
        // Five columns, filled row by row: the eighth control (placed = 7) goes to column 2, row
        // 1, at x = 330, y = 58.
        w->setGeometry(10 + (placed % 5) * 160, 10 + (placed / 5) * 48, 150, 40);
        ++placed;
    };
    std::size_t at = 0;
    while (at < kinds.size()) {
        // For the last item find() returns npos, the largest size_t, so min() picks the end of the
        // string; at then passes the size and ends the loop.
        const std::size_t end = std::min(kinds.find(',', at), kinds.size());
        const std::string item = kinds.substr(at, end - at);
        at = end + 1;
        const std::string kind = item.substr(0, item.find('='));
        const int n = std::stoi(item.substr(item.find('=') + 1));
        for (int i = 0; i < n; ++i) {
            const QString text = QStringLiteral("%1 %2").arg(QString::fromStdString(kind)).arg(i);
            if (kind == "QGroupBox") {
                place(new QGroupBox(text, &window));
            } else if (kind == "QLabel") {
                place(new QLabel(text, &window));
            } else if (kind == "QPushButton") {
                place(new QPushButton(text, &window));
            } else if (kind == "QPlainTextEdit") {
                place(new QPlainTextEdit(text, &window));
            } else if (kind == "QComboBox") {
                auto *c = new QComboBox(&window);
                c->setEditable(true);
                c->addItems({text, text + u'+'});
                place(c);
            } else if (kind == "QLineEdit") {
                place(new QLineEdit(text, &window));
            } else if (kind == "QToolButton") {
                auto *b = new QToolButton(&window);
                b->setText(text);
                place(b);
            } else {  // the custom controls: an up-down arrow pair
                // The arrows are children of the pair, so their coordinates are relative to it;
                // two 20-pixel halves fill one 40-pixel cell, and the pair advances the grid once.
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
    // Shown only after the loop, since showing a parent also shows the children it already has.
    window.show();
    window.activateWindow();
    return QApplication::exec();
}
