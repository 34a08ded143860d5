#pragma once

// Batch files: one exchange per line, its arguments as on the command line, split into words
// by console::splitWords().

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace udpcmd {

struct BatchLine
{
    int number = 0;  // 1-based line number in the file
    QStringList words;
};

struct BatchProblem
{
    int number = 0;
    QString what;
};

// The lines that hold words; empty lines, blank lines and comment lines are skipped. A line's
// CR before its LF is dropped (files written on Windows). Lines that are not text in the
// locale's character set, or cannot be split, go to problems.
QList<BatchLine> batchLines(const QByteArray &content, QList<BatchProblem> *problems);

// The whole of path ("-": standard input); std::nullopt with *error set when it cannot be read.
std::optional<QByteArray> readBatchFile(const QString &path, QString *error);

} // namespace udpcmd
