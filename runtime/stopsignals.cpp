/*
 * Turns signals into something to read: the constructor blocks them on the calling thread and
 * opens a signalfd, from which take() reads one at a time without blocking. endBySignal() goes the
 * other way and restores the default action and the delivery before it raises the signal.
 */
#include "runtime/stopsignals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace runtime {

StopSignals::StopSignals(std::initializer_list<int> numbers)
{
    sigemptyset(&m_set);
    for (const int signal : numbers)
        sigaddset(&m_set, signal);
    pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    m_fd = ::signalfd(-1, &m_set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0)
        throw std::runtime_error("signalfd");
}

StopSignals::~StopSignals() { ::close(m_fd); }

int StopSignals::take()
{
    signalfd_siginfo info{};
    if (::read(m_fd, &info, sizeof info) != ssize_t(sizeof info))
        return 0;
    return int(info.ssi_signo);
}

void StopSignals::allowDefault() { pthread_sigmask(SIG_UNBLOCK, &m_set, nullptr); }

const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void endBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A signal still blocked would stay pending, and raise() would return.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    // For SIGINT, which is 2, the code is 130.
    std::_Exit(128 + signal);  // only if the signal did not end us
}

} // namespace runtime
