#pragma once

// Where a command-line program's output goes: standard output and standard error, as whole
// pieces (a line, or the lines of one result), in the order given.

#include <QByteArray>

#include <atomic>

namespace runtime {

enum class Stream { Out, Err };

// write() may block (a full pipe, a slow terminal); a program's loop calls it only from its
// writer thread (writer.h), so that a slow reader holds up nothing else.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void write(Stream stream, const QByteArray &bytes) = 0;
    // Pushes out what write() may have kept in a buffer.
    virtual void flush() = 0;
    // A write has failed: what comes after it is lost (called on the writing thread).
    virtual bool lost() const { return false; }
};

// A sink straight onto two descriptors (write(2), no buffer of its own). Once a write to a
// stream has failed, the rest for that stream is dropped; error() says why.
//
// A write that would wait for its reader (a pipe, a terminal, a socket) can be given up from
// another thread: it waits in poll() beside a descriptor of its own and writes at most PIPE_BUF
// bytes once the reader has room, which a pipe takes without waiting. A regular file, and a
// device that is no terminal (/dev/null), are written at once.
class FileSink : public Sink
{
public:
    explicit FileSink(int outFd = 1, int errFd = 2);
    ~FileSink() override;
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    void write(Stream stream, const QByteArray &bytes) override;
    void flush() override {}
    int error(Stream stream) const { return m_errno[index(stream)]; }  // 0 while none failed
    bool lost() const override { return m_errno[0] != 0 || m_errno[1] != 0; }

    // From any thread: the write that waits for its reader ends, and the ones after it are not
    // made. The lines they held (counted by their line breaks) are given up.
    void giveUp();
    qint64 linesGivenUp() const { return m_linesGivenUp; }  // once the writes have ended

private:
    static int index(Stream stream) { return stream == Stream::Out ? 0 : 1; }
    bool waitForRoom(int fd);  // false when given up

    int m_fd[2];
    bool m_direct[2] = {false, false};  // written at once: no reader to wait for
    int m_errno[2] = {0, 0};
    int m_giveUp = -1;  // an eventfd
    std::atomic<bool> m_givenUp{false};
    qint64 m_linesGivenUp = 0;
};

} // namespace runtime
