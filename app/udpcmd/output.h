#pragma once

// What udpcmd writes, and how it learns that a write was lost.
//
// Lines from the network reach the terminal only through console::escapeControls(): a control character
// would otherwise set the terminal's title, clear the screen, or fake a second "Antwort : " line
// for a script that reads lines. Standard output is written through a buffer that is flushed
// whenever the program is about to wait and before anything goes to standard error, so the two
// streams keep their order. SIGPIPE is ignored: a closed pipe makes the write fail (EPIPE)
// instead of killing the program between the send line and the send.

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace udpcmd {

class Output
{
public:
    // Ignores SIGPIPE and gives standard output a full buffer.
    Output();

    void out(const QByteArray &bytes);  // buffered; flush() or err() pushes it out
    void err(const QByteArray &bytes);  // flushes standard output first, then writes at once
    void flush();
    bool outPending() const { return m_outPending; }  // written since the last flush

    // A text line in the locale's character set (a newline is added).
    void outLine(const QString &line);
    void errLine(const QString &line);

    // The first write error on either stream, as errno; 0 while none.
    bool failed() const { return m_outErrno != 0 || m_errErrno != 0; }
    // Flushes, and when a write was lost says so on standard error (if it still takes it).
    // Returns false when something was lost.
    bool finish();

private:
    void write(std::FILE *stream, const QByteArray &bytes, int *errnoSlot);
    void flushStream(std::FILE *stream, int *errnoSlot);

    int m_outErrno = 0;
    int m_errErrno = 0;
    bool m_outPending = false;
};

} // namespace udpcmd
