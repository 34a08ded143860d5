#include "batch.h"

#include "localetext.h"

#include "console/words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace udpcmd {

QList<BatchLine> batchLines(const QByteArray &content, QList<BatchProblem> *problems)
{
    QList<BatchLine> lines;
    int number = 0;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        QByteArray bytes = content.mid(start, end - start);
        start = end + 1;
        ++number;
        if (bytes.endsWith('\r'))
            bytes.chop(1);

        const std::optional<QString> text = fromLocaleTextStrict(bytes);
        if (!text) {
            problems->append({number, QStringLiteral("not text in the locale's character set (%1)")
                                          .arg(QString::fromLatin1(localeCharset()))});
            continue;
        }
        if (text->contains(QChar(0))) {
            problems->append({number, QStringLiteral("a zero byte in the line")});
            continue;
        }
        QString error;
        const std::optional<QStringList> words = console::splitWords(*text, &error);
        if (!words) {
            problems->append({number, error});
            continue;
        }
        if (!words->isEmpty())
            lines.append({number, *words});
    }
    return lines;
}

std::optional<QByteArray> readBatchFile(const QString &path, QString *error)
{
    const bool standardInput = path == u"-";
    std::FILE *file = standardInput ? stdin : std::fopen(toLocaleText(path).constData(), "rb");
    if (!file) {
        *error = QStringLiteral("cannot open the batch file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    QByteArray content;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, qsizetype(got));
    const bool failed = std::ferror(file);
    const int err = errno;
    if (!standardInput)
        std::fclose(file);
    if (failed) {
        *error = QStringLiteral("cannot read the batch file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(err)));
        return std::nullopt;
    }
    return content;
}

} // namespace udpcmd
