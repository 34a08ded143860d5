#pragma once

// SIGINT, SIGTERM and SIGHUP as something a program's loop reads (a signalfd) instead of what
// ends the program at once: a batch that is stopped still writes every result it has, whole,
// and then ends as the signal would have ended it. Made before any thread, so that every thread
// has the signals blocked.

namespace runtime {

class StopSignals
{
public:
    StopSignals();  // blocks the three signals; throws std::runtime_error without a signalfd
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    int descriptor() const { return m_fd; }
    // The signal that came, 0 when none is there.
    int take();
    // From now on a further one ends the program at once (on the calling thread they are no
    // longer blocked): a batch that cannot write its last results (a reader that never reads)
    // can still be stopped.
    void allowDefault();

private:
    int m_fd = -1;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
const char *signalName(int signal);

// Ends the program as signal ends a program (its default action), so that a shell sees 128 + n.
[[noreturn]] void endBySignal(int signal);

} // namespace runtime
