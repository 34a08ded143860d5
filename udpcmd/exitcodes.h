#pragma once

// udpcmd's exit status, the one place it is written down (the manual page and --help say the
// same in words).

namespace udpcmd::exitcode {

// A batch (or a round) ends with the worst of its lines' statuses, worst first:
// 64 > 1 > 3 > 2 > 0.
constexpr int kAnswer = 0;      // an answer came (with --batch: to every exchange)
constexpr int kFailure = 1;     // a failure, or output that could not be written
constexpr int kNoAnswer = 2;    // no answer within the timeout (to at least one; none failed)
constexpr int kUnexpected = 3;  // an answer came, but not the one expected (verdict.h)
constexpr int kUsage = 64;      // bad usage (EX_USAGE); nothing is sent

// A batch stopped by a signal ends as that signal ends a program: a shell sees 128 + its number.
constexpr int bySignal(int signal) { return 128 + signal; }

} // namespace udpcmd::exitcode
