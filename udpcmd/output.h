#pragma once

// What udpcmd writes, and how it learns that a write was lost.
//
// Lines from the network reach the terminal only through core::escapeControls(): a control
// character would otherwise set the terminal's title, clear the screen, or fake a second
// "Antwort : " line for a script that reads lines. Standard output is written through a buffer
// that is pushed out by flush() and before anything goes to standard error, so the two streams
// keep their order. SIGPIPE is ignored: a closed pipe makes the write fail (EPIPE) instead of
// killing the program between the send line and the send.

#include "runtime/sink.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace udpcmd {

// Where results go (runtime/sink.h): the batch driver writes to it only from its writer thread
// (runtime/writer.h), so that a slow reader holds up no exchange.
using runtime::Sink;
using runtime::Stream;

class Output : public Sink
{
public:
    // Ignores SIGPIPE and gives standard output a full buffer.
    Output();

    void write(Stream stream, const QByteArray &bytes) override
    {
        stream == Stream::Out ? out(bytes) : err(bytes);
    }
    void flush() override;

    void out(const QByteArray &bytes);  // buffered; flush() or err() pushes it out
    void err(const QByteArray &bytes);  // flushes standard output first, then writes at once

    // A text line in the locale's character set (a newline is added).
    void outLine(const QString &line);
    void errLine(const QString &line);

    // A write was lost on either stream.
    bool failed() const { return m_outErrno != 0 || m_errErrno != 0; }
    bool lost() const override { return failed(); }
    // Once a write was lost: the stream ("standard output", else "standard error") and the
    // system's reason ("Broken pipe"); empty while none was.
    QString lostStream() const;
    QString lossReason() const;
    // The loss has been told on standard error already: finish() does not tell it again.
    void lossTold() { m_lossTold = true; }
    // Flushes, and when a write was lost says so on standard error (if it still takes it).
    // Returns false when something was lost.
    bool finish();

private:
    void writeTo(std::FILE *stream, const QByteArray &bytes, int *errnoSlot);
    void flushStream(std::FILE *stream, int *errnoSlot);

    int m_outErrno = 0;
    int m_errErrno = 0;
    bool m_lossTold = false;
};

} // namespace udpcmd
