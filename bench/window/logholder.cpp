// The anchor of the workbench's memory figure: a window of the console's size with a plain
// QPlainTextEdit of the log's size and settings, holding the lines of a file (appended a
// thousand at a time, as appendPlainText() takes them), shown and painted. Prints
// "held RSS_KB".

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPlainTextEdit>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 64;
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
    window.show();
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QStringList chunk;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        chunk << QString::fromUtf8(line);
        if (chunk.size() == 1000) {
            log->appendPlainText(chunk.join(u'\n'));
            chunk.clear();
            QApplication::processEvents();
        }
    }
    if (!chunk.isEmpty())
        log->appendPlainText(chunk.join(u'\n'));
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
    std::printf("held %ld\n", residentKb());
    std::fflush(stdout);
    _exit(0);
}
