// udpbridge: the modules of the targets file on an MQTT broker, with Home Assistant's
// discovery. The work is in the udpbridgecore library (program.h); no QCoreApplication, no
// Qt GUI: the bridge waits in epoll itself.

#include "udpbridge/program.h"

#include <clocale>

int main(int argc, char *argv[])
{
    std::setlocale(LC_ALL, "");
    return udpbridge::runProgram(argc, argv);
}
