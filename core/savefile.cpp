#include "core/savefile.h"

#include <QFile>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace core {

QString writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Unbuffered: Qt 6.4's QSaveFile commits a file that its buffer could only partly write at
    // the end (a full disk, a file size limit) as if it were whole. Written straight through,
    // every short write shows here, and the next attempt returns the system's error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
        written += n;
    }
    if (!file.commit())
        return file.errorString();
    return {};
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

} // namespace core
