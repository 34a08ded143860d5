/*
 * Writes pieces to two descriptors and keeps, for each, the errno that ended its output. A
 * descriptor whose reader may be slow is polled beside an eventfd before each write, so that
 * giveUp() on another thread can end the wait. The flag giveUp() sets also keeps later waits from
 * starting.
 */
#include "runtime/sink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace runtime {

FileSink::FileSink(int outFd, int errFd) : m_fd{outFd, errFd}
{
    for (int i = 0; i < 2; ++i) {
        struct stat st{};
        const bool known = ::fstat(m_fd[i], &st) == 0;
        m_direct[i] = known && (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !::isatty(m_fd[i])));
    }
    m_giveUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_giveUp < 0)
        throw std::runtime_error("eventfd");
}

FileSink::~FileSink() { ::close(m_giveUp); }

void FileSink::giveUp()
{
    // Set before the eventfd is written, so that a poll() woken by it finds the flag. The count is
    // not read back, so the descriptor stays readable.
    m_givenUp = true;
    const std::uint64_t one = 1;
    (void)!::write(m_giveUp, &one, sizeof one);
}

bool FileSink::waitForRoom(int fd)
{
    pollfd fds[2] = {{fd, POLLOUT, 0}, {m_giveUp, POLLIN, 0}};
    while (!m_givenUp) {
        const int n = ::poll(fds, 2, -1);
        if (n > 0 && fds[0].revents != 0)
            return !m_givenUp;  // room, or an error that the write will tell
        if (n < 0 && errno != EINTR)
            return !m_givenUp;
    }
    return false;
}

void FileSink::write(Stream stream, const QByteArray &bytes)
{
    const int i = index(stream);
    qsizetype done = 0;
    while (done < bytes.size() && m_errno[i] == 0) {
        std::size_t size = std::size_t(bytes.size() - done);
        if (!m_direct[i]) {
            if (!waitForRoom(m_fd[i])) {
                // Only the unwritten rest counts: of "a\nb\n" with 2 bytes done, one line is given
                // up.
                m_linesGivenUp += QByteArrayView(bytes).sliced(done).count('\n');
                return;
            }
            size = std::min<std::size_t>(size, PIPE_BUF);
        }
        const ssize_t n = ::write(m_fd[i], bytes.constData() + done, size);
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            m_errno[i] = errno == EAGAIN ? EIO : errno;
    }
}

} // namespace runtime
