// udpcmd: command exchanges from the command line, for scripts, timers and home-automation
// hooks: one exchange, or a batch file of them run at once.
//
// It runs the console's own exchange engine (core::Exchange on net::PosixSocket), so the
// datagram bytes, the target address rules, the sender check, the port range and the failure
// texts are the console's, and it prints the lines the console logs: the send line, then the
// answer line or the no-answer line, with an answer's control characters escaped (--raw: its
// bytes as they came), or one JSON object per exchange (--json). It returns as soon as the
// answers are there. The exit status is in exitcodes.h.
//
// No QCoreApplication: the driver waits in epoll itself and looks names up on threads of its
// own, which is all a command line needs, and start-up stays at the cost of loading Qt's core
// library. Nothing here loads Qt's GUI. The work is in the udpcmdcore library (program.h).

#include "udpcmd/exitcodes.h"
#include "udpcmd/localetext.h"
#include "udpcmd/output.h"
#include "udpcmd/program.h"
#include "runtime/stopsignals.h"

int main(int argc, char *argv[])
{
    udpcmd::initLocale();
    udpcmd::Output output;  // ignores SIGPIPE: a closed pipe must not end us between the lines
    const udpcmd::ProgramEnd end = udpcmd::runProgram(argc, argv, output);
    const bool written = output.finish();
    if (end.stoppedBy != 0)
        runtime::endBySignal(end.stoppedBy);
    return written ? end.exitCode : udpcmd::exitcode::kFailure;
}
