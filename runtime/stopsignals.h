#pragma once

// Stop signals (SIGINT, SIGTERM and SIGHUP unless told others) as something a program's loop
// reads (a signalfd) instead of what ends the program at once: a program that is stopped still
// writes every result it has, whole, and then ends as it says. Made before any thread, so that
// every thread has the signals blocked (a thread made later inherits the mask).

#include <csignal>
#include <initializer_list>

namespace runtime {

class StopSignals
{
public:
    // Blocks the signals on the calling thread; throws std::runtime_error without a signalfd.
    explicit StopSignals(std::initializer_list<int> numbers = {SIGINT, SIGTERM, SIGHUP});
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // Readable while a signal waits to be taken.
    int descriptor() const { return m_fd; }
    // The signal that came, 0 when none is there.
    int take();
    // From now on a further one ends the program at once (on the calling thread they are no
    // longer blocked): a program that cannot write its last results (a reader that never reads)
    // can still be stopped.
    void allowDefault();

private:
    sigset_t m_set{};
    int m_fd = -1;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
const char *signalName(int signal);

// Ends the program as signal ends a program (its default action), so that a shell sees 128 + n.
[[noreturn]] void endBySignal(int signal);

} // namespace runtime
