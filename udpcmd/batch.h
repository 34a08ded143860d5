#pragma once

// Batch files: one exchange per line, its arguments as on the command line, split into words
// by core::splitWords(). Every line is checked, once, before anything is sent, but a batch of a
// million lines is not kept as a million exchanges of QStrings: the first kParsedLines lines
// that hold words are kept as they are (about 6 MB), the others packed into one array of bytes
// (their texts in UTF-8, about as long as the line itself), and unpacked when their turn comes
// (Job).
//
// Bounds: a line of more than kMaxLineBytes is bad usage (so reading /dev/zero ends at once),
// and line numbers are 64-bit.

#include "udpcmd/options.h"

#include "core/runcounts.h"
#include "net/exchangerun.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace udpcmd {

constexpr qsizetype kMaxLineBytes = 64 * 1024;
constexpr qsizetype kParsedLines = 16 * 1024;

struct Job
{
    qint64 line = 0;  // the batch file's line number; 0 for the command line's one exchange
    ExchangeSettings settings;
};

// The exchanges of a run, in their order.
class JobSource
{
public:
    virtual ~JobSource() = default;
    virtual qint64 count() const = 0;
    // Throws UsageError (a batch line is checked before anything runs, so it does not).
    virtual Job job(qint64 index) const = 0;
};

class JobList : public JobSource
{
public:
    explicit JobList(QList<Job> jobs) : m_jobs(std::move(jobs)) {}
    qint64 count() const override { return m_jobs.size(); }
    Job job(qint64 index) const override { return m_jobs.at(index); }

private:
    QList<Job> m_jobs;
};

struct BatchProblem
{
    qint64 number = 0;
    QString what;
};

// What one line asks for. Empty lines, blank lines and comment lines are skipped; a CR before
// the LF is dropped (files written on Windows). A line that is not text in the locale's
// character set, holds a zero byte, cannot be split or asks for what the command line could not
// is a problem.
struct LineCheck
{
    enum class Kind { Skip, Job, Problem };
    Kind kind = Kind::Skip;
    ExchangeSettings settings;
    QString problem;
};

// The words a batch has used so far, each kept once: the lines of a batch repeat their words
// (the same fields, hosts and options), and a word found here costs no text of its own. At most
// kMaxWords are kept; later new words are made anew each time.
class WordTable
{
public:
    static constexpr qsizetype kMaxWords = 64 * 1024;
    // The word of these bytes (printable ASCII).
    QString word(QByteArrayView bytes);

private:
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_words;
};

// words: where the line's words are kept (nullptr: nowhere).
LineCheck checkLine(QByteArrayView line, const Options &commandLine, WordTable *words = nullptr);

// The lines of a batch file that hold an exchange.
class BatchFile : public JobSource
{
public:
    qint64 count() const override { return qint64(m_lines.size()); }
    Job job(qint64 index) const override;

private:
    friend class BatchReader;
    struct Line
    {
        qint64 offset = 0;  // into m_packed
        qint64 number = 0;
    };

    std::vector<ExchangeSettings> m_parsed;  // the first lines'
    QByteArray m_packed;  // the exchanges of the lines after them, one after another
    // The answer rules the packed exchanges share (a batch has few: its presets', its options').
    std::vector<std::shared_ptr<const core::AnswerRule>> m_answers;
    std::vector<Line> m_lines;
};

// Reads a batch file in pieces as they come, checking each line as it ends.
class BatchReader
{
public:
    explicit BatchReader(const Options &commandLine);

    // False when reading should stop: a line was longer than kMaxLineBytes.
    bool feed(QByteArrayView bytes);
    // The end of the file: a last line without its LF.
    void end();

    // In the order of the lines.
    const QList<BatchProblem> &problems() const { return m_problems; }
    BatchFile take() { return std::move(m_file); }

private:
    void line(QByteArrayView bytes);
    // The place + 1 of answer among the packed exchanges' rules (0: none).
    quint32 answerIndex(const std::shared_ptr<const core::AnswerRule> &answer);

    Options m_commandLine;
    WordTable m_words;
    std::unordered_map<const core::AnswerRule *, quint32> m_answerIndex;  // into m_file.m_answers
    BatchFile m_file;
    QByteArray m_partial;  // the start of a line that a later piece ends
    qint64 m_number = 0;
    bool m_stopped = false;
    QList<BatchProblem> m_problems;
};

// The problems in the form compilers use, "PATH:LINE: what" (an editor jumps to them), one each.
QStringList problemLines(const QString &path, const QList<BatchProblem> &problems);

// Reads and checks the whole of path ("-": standard input). std::nullopt with *error set when
// it cannot be read; the lines' problems, if any, in *problems.
std::optional<BatchFile> readBatchFile(const QString &path, const Options &commandLine,
                                       QList<BatchProblem> *problems, QString *error);

// A batch file as the console's window runs it ("Ablauf ausführen …"): read and checked as
// --batch reads one, with the defaults of a command line that gives none (--preset takes the
// targets file in use), and what it asks for counted for the question before the run. Not
// thread-safe (the option parser): a run parses its later lines on its own thread, so the
// window reads no other file meanwhile.
struct BatchRun
{
    std::shared_ptr<const BatchFile> file;  // null when it is not to be run
    QString message;  // then why: it cannot be read, or its faults (core::runFaultsText())
    core::RunCounts counts;
};
BatchRun readBatchRun(const QString &path);

// A job as one exchange of such a run. Throws core::ConsoleError where job() throws
// UsageError (a targets file that changed since the check).
net::RunItem runItemOf(const BatchFile &file, qint64 index);

} // namespace udpcmd
