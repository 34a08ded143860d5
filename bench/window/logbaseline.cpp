// Baseline of the log benchmark: a plain QPlainTextEdit of the log's size, font, colours, wrap
// and scroll bar settings, lines added with appendPlainText().

#include "bench/window/logrun.h"

#include <QFont>
#include <QPlainTextEdit>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(814, 492);
    auto *log = new QPlainTextEdit(&window);
    log->setGeometry(4, 112, 685, 193);
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(16);
    font.setHintingPreference(QFont::PreferFullHinting);
    log->setFont(font);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setTabChangesFocus(true);
    QPalette palette = log->palette();
    palette.setColor(QPalette::Text, QColor(0x000080));
    log->setPalette(palette);
    bench::runLog(window, [log](const QString &line) { log->appendPlainText(line); });
    std::fflush(stdout);
    _exit(0);
}
