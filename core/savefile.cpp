#include "core/savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Not QSaveFile: it gives a file that is there the mode rw for its owner on top of its own
// (r--r--r-- became rw-r--r--) and the writer as owner, renames over a FIFO or a device as over
// a file, and refuses a file it may not write with a text of its own ("Existing file ... is not
// writable") in place of the system's reason ("Read-only file system").

namespace core {

namespace {

WriteFailure failure(int error)
{
    // std::generic_category() rather than strerror(): udpcmd writes from more than one thread.
    return {false, QString::fromLocal8Bit(std::generic_category().message(error))};
}

// The file a path names: symbolic links followed as far as they go, also to a file that is not
// there yet, as QSaveFile does.
QString linkTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

} // namespace

bool isNonRegularFile(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::optional<WriteFailure> writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString target = linkTarget(path);
    const QByteArray name = QFile::encodeName(target);
    struct stat old {};
    const bool exists = ::stat(name.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return failure(errno);
    if (exists && !S_ISREG(old.st_mode))
        return WriteFailure{true, QStringLiteral("keine reguläre Datei")};
    // A file this process may not write is not replaced either, though the folder would allow it.
    if (exists && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        return failure(errno);

    const QFileInfo info(target);
    const QString stem = info.path() + u'/' + info.fileName() + u'.';
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = QFile::encodeName(stem + QString::number(QRandomGenerator::global()->generate(), 36));
        // A new file gets what the umask leaves of rw-rw-rw-; one that is there its own mode below.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            return failure(errno);
    }
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        return failure(error);
    };
    // The owner of a file that is there: only root may give the file to another user, a user
    // only to a group of its own; otherwise it becomes the writer's, as a new file would. A file
    // system without owners (FAT) refuses and shows the mount's.
    if (exists && ::fchown(fd, old.st_uid, old.st_gid) != 0
        && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    }
    // Straight through: each short write shows, and the next one gives the system's error (a
    // full disk, a file size limit with SIGXFSZ ignored: EFBIG).
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written,
                                  static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        written += n;
    }
    // Its mode after the bytes: a write (and a change of owner) clears the set-user-ID and
    // set-group-ID bits. A file system without modes refuses and shows the mount's.
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) {
    }
    // On the disk before it takes the file's place; a file system that cannot sync says EINVAL.
    if (::fsync(fd) != 0 && errno != EINVAL)
        return fail(errno);
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(temp.constData());
        return failure(error);
    }
    if (::rename(temp.constData(), name.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return failure(error);
    }
    return std::nullopt;
}

QString makeFolder(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()),
                                        error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    return {};
}

FileLock::FileLock(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Read-only is enough for flock; O_NONBLOCK: a FIFO in its place does not hold the open.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Only its owner (and root) may open it: anyone who can open it can hold it.
    m_fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0600);
    if (m_fd >= 0) {
        // Made by root in a user's folder, it is the user's, whose own saves must open it too.
        struct stat folder {};
        if (::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder) == 0
            && ::fchown(m_fd, folder.st_uid, folder.st_gid) != 0) {
        }
    } else if (errno == EEXIST) {
        m_fd = ::open(name.constData(), flags);
    }
    if (m_fd < 0) {
        m_error = failure(errno).reason;
        return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_error = failure(errno).reason;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // releases the lock
}

} // namespace core
