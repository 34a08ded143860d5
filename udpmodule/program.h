#pragma once

// udpmodule as a whole, main() aside: it reads the command line and the rules file, stops at
// any fault before anything listens (exit 64), binds every module (exit 1 when one cannot be
// had), says on standard error where each module listens, and serves them all on one thread
// until SIGINT or SIGTERM, when it prints a summary and exits 0. Standard output carries one
// line for each datagram; standard error what concerns the run. Both are UTF-8, and so is the
// rules file.

#include "udpmodule/rules.h"

namespace udpmodule {

// What the program writes to besides its sockets, and which addresses count as loopback (a
// module on any other can be reached from the network: it says so, and its answers to one
// address are limited), so that a test runs it in-process and can take loopback for the
// network. SIGINT and SIGTERM are blocked on the calling thread and read there
// (runtime::StopSignals).
struct ProgramSeams
{
    int outFd = 1;
    int errFd = 2;
    bool (*isLoopback)(quint32 address) = udpmodule::isLoopback;
};

// The exit status: 0 after SIGINT or SIGTERM, 1 an address that cannot be listened on or
// output that could not be written, 64 bad usage or a fault in the rules file.
int runProgram(int argc, char *argv[], const ProgramSeams &seams = {});

} // namespace udpmodule
