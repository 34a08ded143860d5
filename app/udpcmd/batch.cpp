#include "batch.h"

#include "localetext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace udpcmd {

std::optional<QStringList> splitWords(const QString &line, QString *error)
{
    QStringList words;
    QString word;
    bool inWord = false;  // also true for a word made of quotes only ('' is an empty word)
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (c == u' ' || c == u'\t') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == u'#' && !inWord) {
            break;
        } else if (c == u'\\') {
            if (i + 1 >= n) {
                *error = QStringLiteral("backslash at the end of the line");
                return std::nullopt;
            }
            word += line[++i];
            inWord = true;
        } else if (c == u'\'') {
            const qsizetype end = line.indexOf(u'\'', i + 1);
            if (end < 0) {
                *error = QStringLiteral("' without its closing '");
                return std::nullopt;
            }
            word += QStringView(line).mid(i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < n && line[j] != u'"'; ++j) {
                if (line[j] == u'\\' && j + 1 < n
                    && QStringView(u"$`\"\\").contains(line[j + 1])) {
                    ++j;
                }
                word += line[j];
            }
            if (j >= n) {
                *error = QStringLiteral("\" without its closing \"");
                return std::nullopt;
            }
            i = j;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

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
        const std::optional<QStringList> words = splitWords(*text, &error);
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
