#pragma once

// udpcmd from its arguments to its exit status: the options, one exchange or a batch file
// of them, the results on the output. main() adds the locale, the output and the end by a
// signal.

#include "udpcmd/output.h"

#include <QStringList>

namespace udpcmd {

struct ProgramEnd
{
    int exitCode = 0;
    int stoppedBy = 0;  // a batch stopped by this signal: end as it ends a program
};

// argv as main() has it (decoded in the locale's character set here).
ProgramEnd runProgram(int argc, char *argv[], Output &output);

} // namespace udpcmd
