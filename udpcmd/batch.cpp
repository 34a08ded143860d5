/*
 * Reads a batch file in pieces, checks its lines and hands the exchanges found there out by index.
 * readBatchFile() passes what it reads to BatchReader::feed(), which cuts it into lines; line()
 * has checkLine() judge them and stores a job or a problem. The first jobs stay as parsed
 * settings, later ones are packed into bytes that BatchFile::job() unpacks at every call. end()
 * follows the last piece, and take() comes after it, since it moves the file out of the reader.
 */
#include "udpcmd/batch.h"

#include "udpcmd/localetext.h"
#include "udpcmd/targetoptions.h"

#include "core/errors.h"
#include "core/words.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace udpcmd {

namespace {

// The words of a line that holds nothing but printable ASCII, blanks and tabs, and nothing a
// shell treats specially (no quote, backslash or #): the runs between the blanks, as
// core::splitWords() gives them, cut from the bytes without decoding the line first (most batch
// lines; a third of a line's check). std::nullopt for any other line.
std::optional<QStringList> plainWords(QByteArrayView bytes, WordTable *table)
{
    if (!localeIsUtf8())
        return std::nullopt;  // ASCII is the same bytes there, but not in every locale
    QStringList words;
    words.reserve(8);
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        if (bytes[i] == ' ' || bytes[i] == '\t') {
            ++i;
            continue;
        }
        qsizetype end = i;
        for (; end < n && bytes[end] != ' ' && bytes[end] != '\t'; ++end) {
            const char b = bytes[end];
            // Where char is signed, a byte from 0x80 up is negative and fails the first test;
            // where it is unsigned, it fails the second. Either way the line goes to the full
            // decoding.
            if (b < 0x20 || b > 0x7E || b == '\'' || b == '"' || b == '\\' || b == '#')
                return std::nullopt;
        }
        const QByteArrayView word = bytes.sliced(i, end - i);
        words << (table ? table->word(word) : QString::fromLatin1(word));
        i = end;
    }
    return words;
}

} // namespace

// The lookup goes by a view of the bytes, so a known word costs no std::string. The key is copied
// only when the word is stored, because the bytes belong to the caller's buffer.
QString WordTable::word(QByteArrayView bytes)
{
    const std::string_view key(bytes.data(), std::size_t(bytes.size()));
    if (const auto known = m_words.find(key); known != m_words.end())
        return known->second;
    QString word = QString::fromLatin1(bytes);
    if (qsizetype(m_words.size()) < kMaxWords)
        m_words.emplace(std::string(key), word);
    return word;
}

LineCheck checkLine(QByteArrayView bytes, const Options &commandLine, WordTable *table)
{
    LineCheck check;
    // Problem from the start, so that the early returns below need only set the text; Skip and Job
    // are set where they are certain.
    check.kind = LineCheck::Kind::Problem;
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    std::optional<QStringList> words = plainWords(bytes, table);
    if (!words) {
        const std::optional<QString> text = fromLocaleTextStrict(bytes);
        if (!text) {
            check.problem = QStringLiteral("not text in the locale's character set (%1)")
                                .arg(QString::fromLatin1(localeCharset()));
            return check;
        }
        // A zero byte can pass the decoding, so it needs a test of its own.
        if (text->contains(QChar(0))) {
            check.problem = QStringLiteral("a zero byte in the line");
            return check;
        }
        words = core::splitWords(*text, &check.problem);
        if (!words)
            return check;
    }
    // Blank lines come here from plainWords() with an empty list. A comment line takes the longer
    // way, since plainWords() refuses "#", and ends here too when splitting leaves no words.
    if (words->isEmpty()) {
        check.kind = LineCheck::Kind::Skip;
        return check;
    }
    try {
        check.settings = exchangeSettings(commandLine, parseOptions(*words, Scope::BatchLine));
    } catch (const UsageError &e) {
        check.problem = e.what;
        return check;
    }
    check.kind = LineCheck::Kind::Job;
    return check;
}

namespace {

// The packed form of an exchange: the timeout and the retries, then host, port, the four
// fields and the preset's name, each its length + 1 in UTF-8 (0: a null text) and its bytes,
// then its answer rule (its place among the batch's + 1; 0: none); every number in seven-bit
// groups, the lowest first.
void putNumber(QByteArray &to, quint64 n)
{
    // The high bit says that another group follows. 300 becomes 0xAC 0x02: its low seven bits are
    // 44 (0x2C) with the high bit set, then 300 >> 7 is 2. Zero still takes one byte.
    while (n >= 0x80) {
        to += char((n & 0x7F) | 0x80);
        n >>= 7;
    }
    to += char(n);
}

// Moves from past the number, so that calls in a row read one value after another. There is no end
// to check against: from must stand at the start of a number that putNumber() wrote.
quint64 takeNumber(const char *&from)
{
    quint64 n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*from++);
        n |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80)
            return n;
    }
}

void putText(QByteArray &to, const QString &text)
{
    // Null and empty stay apart: null is written as 0, an empty text as 1 with no bytes after it.
    if (text.isNull()) {
        putNumber(to, 0);
        return;
    }
    // ASCII text has the same bytes in UTF-8, so it is appended directly, without a temporary
    // array.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray utf8 = text.toUtf8();
        putNumber(to, quint64(utf8.size()) + 1);
        to += utf8;
        return;
    }
    putNumber(to, quint64(text.size()) + 1);
    for (const QChar c : text)
        to += char(c.unicode());
}

QString takeText(const char *&from)
{
    const quint64 n = takeNumber(from);
    if (n == 0)
        return QString();
    const auto size = qsizetype(n - 1);
    QString text = QString::fromUtf8(from, size);
    from += size;
    return text;
}

void pack(QByteArray &to, const ExchangeSettings &s, quint32 answer)
{
    // Through quint32, so that a negative number takes five bytes and not the ten of a
    // sign-extended 64-bit one: -1 goes in as 4294967295, and unpack() casts it back to -1.
    putNumber(to, quint32(s.timeoutMs));
    putNumber(to, quint32(s.retries));
    // The order here is the format: unpack() reads the same list, and nothing in the bytes names a
    // field. A setting added to one must be added to the other at the same place, or the later
    // lines of a batch lose it.
    for (const QString *text : {&s.request.host, &s.request.port, &s.request.fields.command,
                                &s.request.fields.group, &s.request.fields.module,
                                &s.request.fields.value, &s.name})
        putText(to, *text);
    putNumber(to, answer);
}

ExchangeSettings unpack(const char *from,
                        const std::vector<std::shared_ptr<const core::AnswerRule>> &answers)
{
    ExchangeSettings s;
    s.timeoutMs = qint32(quint32(takeNumber(from)));
    s.retries = int(quint32(takeNumber(from)));
    for (QString *text : {&s.request.host, &s.request.port, &s.request.fields.command,
                          &s.request.fields.group, &s.request.fields.module,
                          &s.request.fields.value, &s.name})
        *text = takeText(from);
    // Stored as place + 1, so 1 means answers[0], and 0 leaves the rule unset.
    if (const quint64 answer = takeNumber(from))
        s.answer = answers[std::size_t(answer - 1)];
    return s;
}

} // namespace

Job BatchFile::job(qint64 index) const
{
    const Line &line = m_lines[std::size_t(index)];
    if (index < qint64(m_parsed.size()))
        return {line.number, m_parsed[std::size_t(index)]};
    // The line keeps an offset, not a pointer, because m_packed may move as it grows.
    return {line.number, unpack(m_packed.constData() + line.offset, m_answers)};
}

BatchReader::BatchReader(const Options &commandLine) : m_commandLine(commandLine) {}

bool BatchReader::feed(QByteArrayView bytes)
{
    while (!m_stopped && !bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            m_partial += bytes;
            // One byte more than the limit may still be the CR before the LF.
            if (m_partial.size() > kMaxLineBytes + 1) {
                // This line never gets to line(), which counts the others, so it is counted here
                // for its problem to name the right one.
                ++m_number;
                m_problems.append({m_number, QStringLiteral("longer than %1 bytes").arg(kMaxLineBytes)});
                m_stopped = true;
            }
            break;
        }
        if (m_partial.isEmpty()) {
            // A line that lies whole in this piece is checked where it is, without a copy.
            line(bytes.first(end));
        } else {
            m_partial += bytes.first(end);
            line(m_partial);
            m_partial.clear();
        }
        bytes = bytes.sliced(end + 1);
    }
    return !m_stopped;
}

void BatchReader::end()
{
    // After a final LF m_partial is empty, so no extra line is counted.
    if (!m_stopped && !m_partial.isEmpty())
        line(m_partial);
    m_partial.clear();
}

namespace {

// The same judging: the same patterns as written, factor and unit.
bool sameRule(const core::AnswerRule &a, const core::AnswerRule &b)
{
    const auto samePattern = [](const std::optional<core::AnswerPattern> &x,
                                const std::optional<core::AnswerPattern> &y) {
        // Both absent counts as the same. The patterns are compared only when both are there, so
        // neither is dereferenced while empty.
        return bool(x) == bool(y) && (!x || (x->text == y->text && x->valueGroup == y->valueGroup));
    };
    return samePattern(a.read, b.read) && samePattern(a.expect, b.expect)
        && bool(a.factor) == bool(b.factor) && (!a.factor || a.factor->text() == b.factor->text())
        && a.unit == b.unit;
}

} // namespace

quint32 BatchReader::answerIndex(const std::shared_ptr<const core::AnswerRule> &answer)
{
    if (!answer)
        return 0;
    // Looking up by address works because m_answers holds on to the rules entered here, so no
    // other rule can take the address of one of them.
    if (const auto known = m_answerIndex.find(answer.get()); known != m_answerIndex.end())
        return known->second + 1;
    // Lines that each get a rule of their own (the command line's --expect, say) mostly get the
    // same one as the line before: it is kept once.
    if (!m_file.m_answers.empty() && sameRule(*m_file.m_answers.back(), *answer))
        return quint32(m_file.m_answers.size());
    // Only a rule that is kept gets an entry. One that merely equals the last is not held by
    // m_answers, and its address could later belong to a different rule.
    m_answerIndex.emplace(answer.get(), quint32(m_file.m_answers.size()));
    m_file.m_answers.push_back(answer);
    return quint32(m_file.m_answers.size());
}

void BatchReader::line(QByteArrayView bytes)
{
    // Counted before anything is judged, so that skipped and faulty lines have their numbers too.
    ++m_number;
    const qsizetype length = bytes.size() - (bytes.endsWith('\r') ? 1 : 0);
    if (length > kMaxLineBytes) {
        m_problems.append({m_number, QStringLiteral("longer than %1 bytes").arg(kMaxLineBytes)});
        m_stopped = true;
        return;
    }
    LineCheck check = checkLine(bytes, m_commandLine, &m_words);
    switch (check.kind) {
    case LineCheck::Kind::Skip:
        return;
    case LineCheck::Kind::Problem:
        // A faulty line does not stop the reading: the lines after it are still checked, and their
        // problems are reported together.
        m_problems.append({m_number, check.problem});
        return;
    case LineCheck::Kind::Job:
        // Before pack(), while the size of m_packed is still the place where this exchange will
        // begin. For a job kept in m_parsed the offset is not used.
        m_file.m_lines.push_back({m_file.m_packed.size(), m_number});
        // Jobs 0 to 16383 fill m_parsed, and job 16384 is the first one packed, at offset 0. job()
        // relies on the parsed ones being the first without a gap.
        if (qsizetype(m_file.m_parsed.size()) < kParsedLines)
            m_file.m_parsed.push_back(std::move(check.settings));
        else
            pack(m_file.m_packed, check.settings, answerIndex(check.settings.answer));
        return;
    }
}

QStringList problemLines(const QString &path, const QList<BatchProblem> &problems)
{
    QStringList lines;
    lines.reserve(problems.size());
    for (const BatchProblem &p : problems)
        lines.append(QStringLiteral("%1:%2: %3").arg(path).arg(p.number).arg(p.what));
    return lines;
}

std::optional<BatchFile> readBatchFile(const QString &path, const Options &commandLine,
                                       QList<BatchProblem> *problems, QString *error)
{
    const bool standardInput = path == u"-";
    const int fd = standardInput ? STDIN_FILENO
                                 : ::open(toLocaleText(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the batch file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    BatchReader reader(commandLine);
    // 64 KiB, kept off the stack. All calls share it, so two must not run at the same time.
    static char buffer[1 << 16];
    int failure = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved at once, since close() below may change errno.
            failure = errno;
            break;
        }
        if (got == 0) {
            // Only at the true end of the file; when feed() asks to stop, the loop ends without
            // it.
            reader.end();
            break;
        }
        if (!reader.feed(QByteArrayView(buffer, got)))
            break;
    }
    if (!standardInput)
        ::close(fd);
    if (failure != 0) {
        *error = QStringLiteral("cannot read the batch file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(failure)));
        return std::nullopt;
    }
    *problems = reader.problems();
    // A file is returned even when lines had problems, and it then holds just the good ones. The
    // caller has to look at *problems before using it.
    return reader.take();
}

BatchRun readBatchRun(const QString &path)
{
    BatchRun run;
    // Before any line is read, because checkLine() depends on the locale's character set.
    initLocale();
    Options defaults;
    defaults.targetSource = targetSourceFor(defaults);
    QString error;
    QList<BatchProblem> problems;
    std::optional<BatchFile> read = readBatchFile(path, defaults, &problems, &error);
    if (!read) {
        run.message = error;
        return run;
    }
    if (!problems.isEmpty()) {
        run.message = core::runFaultsText(problemLines(path, problems));
        return run;
    }
    auto file = std::make_shared<const BatchFile>(std::move(*read));
    core::RunCounter counter;
    try {
        // Goes through every job once, unpacking the later ones. A UsageError on the way becomes
        // the message, and run.file stays null because it is set only after the loop.
        for (qint64 i = 0; i < file->count(); ++i)
            counter.add(file->job(i).settings.request);
    } catch (const UsageError &e) {
        run.message = e.what;
        return run;
    }
    run.file = std::move(file);
    run.counts = counter.counts();
    return run;
}

net::RunItem runItemOf(const BatchFile &file, qint64 index)
{
    try {
        const Job job = file.job(index);
        net::RunItem item;
        // The line number in the file, not index, so that it matches what an editor shows.
        item.line = job.line;
        item.request = job.settings.request;
        item.timeoutMs = job.settings.timeoutMs;
        item.retries = job.settings.retries;
        item.name = job.settings.name;
        item.answer = job.settings.answer;
        return item;
    } catch (const UsageError &e) {
        throw core::ConsoleError(e.what);
    }
}

} // namespace udpcmd
