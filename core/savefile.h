#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace core {

// True when path names something that is there and, links followed, is no regular file: a
// FIFO, a device, a folder, a socket. Such a path is neither read nor written; asking opens
// nothing.
bool isNonRegularFile(const QString &path);

// Why a file was not written. The file is as it was.
struct WriteFailure
{
    bool notRegularFile = false;  // the path is no regular file (isNonRegularFile()): untouched
    QString reason;               // the system's reason, or "keine reguläre Datei"
};

// Replaces the file at path with bytes, all or nothing: the bytes go to a temporary file beside
// it that takes the file's place only when every byte is written and on the disk. A symbolic
// link is written through (the link stays); a file that is there keeps its mode, and its owner
// and group where this process may give them. Anything but a regular file is refused before it
// is opened, and so is a file this process may not write (the reason then is the system's:
// "Permission denied", "Read-only file system"). std::nullopt when done, else why not. The
// folder must exist.
std::optional<WriteFailure> writeFileAtomically(const QString &path, const QByteArray &bytes);

// Creates the folder path and the folders above it that are missing. An empty text when it is
// there afterwards, else the system's reason (e.g. "Not a directory" for a file in its place).
QString makeFolder(const QString &path);

// An advisory lock (flock) on the file at path, made when it is missing (mode 0600, given the
// folder's owner where this process may), and held until this object is destroyed: whoever
// takes the same lock waits for it. The file stays when it is released.
class FileLock
{
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Empty when the lock is held, else the system's reason.
    const QString &error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

} // namespace core
