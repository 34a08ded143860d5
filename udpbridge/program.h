#pragma once

// udpbridge's whole run over its arguments and environment: the options, the password, the
// first reading of the targets file, then the bridge (bridge.h). Returns the exit status:
// 0 after SIGTERM or SIGINT, 1 when the broker refused the login or TLS failed at the first
// connect, 64 for bad usage or a targets file with faults.

namespace udpbridge {

int runProgram(int argc, char *argv[]);

} // namespace udpbridge
