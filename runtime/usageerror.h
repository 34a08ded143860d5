#pragma once

// A fault in how a program was called: its command line, or a batch line that holds what the
// command line would. The program prints "NAME: what; usage: ..." and exits 64 (EX_USAGE)
// before anything is sent or listens.

#include <QString>

namespace runtime {

struct UsageError
{
    QString what;
};

} // namespace runtime
