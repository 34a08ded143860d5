#include "core/words.h"

#include <utility>

namespace core {

namespace {

// Neither a blank nor the start of a quote or an escape: a character of a word as it stands.
bool plain(QChar c)
{
    return c != u' ' && c != u'\t' && c != u'\\' && c != u'\'' && c != u'"';
}

} // namespace

std::optional<QStringList> splitWords(const QString &line, QString *error)
{
    QStringList words;
    words.reserve(8);  // a batch line's five fields and an option or two
    QString word;
    bool inWord = false;  // also true for a word made of quotes only ('' is an empty word)
    const QStringView text(line);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t') {
            if (inWord)
                words << std::exchange(word, QString());
            inWord = false;
        } else if (c == u'#' && !inWord) {
            break;
        } else if (c == u'\\') {
            if (i + 1 >= n) {
                *error = QStringLiteral("backslash at the end of the line");
                return std::nullopt;
            }
            word += text[++i];
            inWord = true;
        } else if (c == u'\'') {
            const qsizetype end = text.indexOf(u'\'', i + 1);
            if (end < 0) {
                *error = QStringLiteral("' without its closing '");
                return std::nullopt;
            }
            word += text.sliced(i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < n && text[j] != u'"'; ++j) {
                if (text[j] == u'\\' && j + 1 < n && QStringView(u"$`\"\\").contains(text[j + 1]))
                    ++j;
                word += text[j];
            }
            if (j >= n) {
                *error = QStringLiteral("\" without its closing \"");
                return std::nullopt;
            }
            i = j;
            inWord = true;
        } else {
            // A run of plain characters at once; a word that is nothing else (most are) is cut
            // from the line as it stands.
            qsizetype end = i + 1;
            while (end < n && plain(text[end]))
                ++end;
            if (!inWord && (end == n || text[end] == u' ' || text[end] == u'\t')) {
                words << line.sliced(i, end - i);
            } else {
                word += text.sliced(i, end - i);
                inWord = true;
            }
            i = end - 1;
        }
    }
    if (inWord)
        words << word;
    return words;
}

} // namespace core
