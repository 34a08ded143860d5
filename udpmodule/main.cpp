// udpmodule: controller modules to practise and test against, on loopback unless told
// otherwise. The program is udpmodule::runProgram() (program.h).
//
// No QCoreApplication: nothing here needs Qt's event loop, and without it the locale stays the
// C locale and start-up costs no more than loading Qt's core library.

#include "udpmodule/program.h"

#include <csignal>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe makes a write fail, not the module stop
    std::signal(SIGXFSZ, SIG_IGN);  // so does a file size limit (ulimit -f) on an output file
    return udpmodule::runProgram(argc, argv);
}
