#include "core/words.h"

namespace core {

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

} // namespace core
