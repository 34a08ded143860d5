// A console's saves without its window, for tests of saves from several processes at once:
//
//     targetsaver PREFIX COUNT
//
// waits for a line (or the end) on standard input, so that several start together, then saves
// the entries PREFIX-1 ... PREFIX-COUNT one after the other as "Als Ziel speichern" does, into
// the targets file of $XDG_CONFIG_HOME. A failed save ends it: its message on standard error,
// exit status 1.

#include "core/targets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: targetsaver PREFIX COUNT\n");
        return 64;
    }
    const QString prefix = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) < 0)
        return 1;
    for (int i = 1; i <= count; ++i) {
        core::Target target{QStringLiteral("%1-%2").arg(prefix).arg(i), {}};
        target.set(core::TargetField::Address, QStringLiteral("127.0.0.1"));
        target.set(core::TargetField::Value, QString::number(i));
        const core::TargetsChange change = core::saveTarget(target);
        if (!change.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", change.error.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
