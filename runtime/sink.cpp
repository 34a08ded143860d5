#include "runtime/sink.h"

#include <unistd.h>

#include <cerrno>

namespace runtime {

void FileSink::write(Stream stream, const QByteArray &bytes)
{
    const int i = index(stream);
    qsizetype done = 0;
    while (done < bytes.size() && m_errno[i] == 0) {
        const ssize_t n = ::write(m_fd[i], bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            m_errno[i] = errno == EAGAIN ? EIO : errno;
    }
}

} // namespace runtime
