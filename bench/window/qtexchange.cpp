// Baseline of the click-to-answer benchmark: a Qt window with a log and a button at the
// console's places, the log's font and colours; a click sends the command datagram from a fresh
// QUdpSocket and appends the send line, the answer appends the answer line (two
// appendPlainText() calls). "leeren" empties the log.
//   bench_qtexchange ADDRESS PORT

#include <QApplication>
#include <QFont>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUdpSocket>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString address = QString::fromLatin1(argv[1]);
    const quint16 port = quint16(QString::fromLatin1(argv[2]).toUInt());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt exchange"));
    window.resize(814, 492);
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(16);
    window.setFont(font);
    auto *log = new QPlainTextEdit(&window);
    log->setGeometry(4, 112, 685, 193);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = log->palette();
    palette.setColor(QPalette::Text, QColor(0x000080));
    log->setPalette(palette);
    auto *clear = new QToolButton(&window);
    clear->setText(QStringLiteral("leeren"));
    clear->setAutoRaise(true);
    clear->setGeometry(704, 120, 80, 80);
    auto *send = new QPushButton(QStringLiteral("Send Message"), &window);
    send->setGeometry(664, 392, 129, 81);

    QObject::connect(clear, &QToolButton::clicked, log, &QPlainTextEdit::clear);
    QObject::connect(send, &QPushButton::clicked, &window, [&] {
        const QByteArray datagram("332900090");
        auto *socket = new QUdpSocket(&window);
        log->appendPlainText(QStringLiteral("Sende   : \"%1\" zu %2 :: %3")
                                 .arg(QString::fromLatin1(datagram), address)
                                 .arg(port));
        QObject::connect(socket, &QUdpSocket::readyRead, socket, [log, socket] {
            const QNetworkDatagram answer = socket->receiveDatagram(8192);
            log->appendPlainText(QStringLiteral("Antwort : ")
                                 + QString::fromLatin1(answer.data()));
            socket->deleteLater();
        });
        socket->writeDatagram(datagram, QHostAddress(address), port);
    });
    window.move(200, 540);
    window.show();
    window.activateWindow();
    return QApplication::exec();
}
