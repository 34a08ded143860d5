#pragma once

// The local port of a bound IPv4 socket, as the tests and benchmarks aim floods and forged
// reports at it; 0 when the descriptor has none.

#include <QtGlobal>

namespace testsupport {

quint16 localPort(int fd);

} // namespace testsupport
