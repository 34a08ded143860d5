#pragma once

// Where a command-line program's output goes: standard output and standard error, as whole
// pieces (a line, or the lines of one result), in the order given.

#include <QByteArray>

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
};

// A sink straight onto two descriptors (write(2), no buffer of its own). Once a write to a
// stream has failed, the rest for that stream is dropped; error() says why.
class FileSink : public Sink
{
public:
    explicit FileSink(int outFd = 1, int errFd = 2) : m_fd{outFd, errFd} {}

    void write(Stream stream, const QByteArray &bytes) override;
    void flush() override {}
    int error(Stream stream) const { return m_errno[index(stream)]; }  // 0 while none failed

private:
    static int index(Stream stream) { return stream == Stream::Out ? 0 : 1; }

    int m_fd[2];
    int m_errno[2] = {0, 0};
};

} // namespace runtime
