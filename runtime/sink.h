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

} // namespace runtime
