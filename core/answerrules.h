#pragma once

// How a module's answer is judged and read: the keys Lesen, Erwartet, Faktor and Einheit of a
// targets entry (targets.h, rulesOf()), or udpcmd's --read and --expect.
//
//   Lesen=^OK (-?[0-9]+[.,]?[0-9]*)$   a pattern with a group: the group's text is the value
//   Erwartet=^OK$                       the answer must match, else it is unexpected
//   Faktor=0.1                          the value times this, exactly: 215 -> 21.5
//   Einheit=°C                          the value's unit, for whoever shows it
//
// A pattern is a regular expression in the dialect of udpmodule's re: (Perl-compatible, "."
// takes every character, line breaks too) that matches when it matches anywhere; anchor it
// with ^ and $. It is matched against the answer as the window shows it: its bytes read as
// Windows-1252 up to a zero byte, not escaped, with one line end at its end (CR LF or LF) left
// off.
//
// judge() makes of an answer: expected or not (Lesen matched with a number in its group, and
// Erwartet matched), and for Lesen the value as a plain decimal text and as a double. A value
// is a decimal number with "." or "," as the decimal mark and an optional sign, nothing else
// in the group; times Faktor it has as many decimals as the two numbers together, trailing
// zeros dropped, and never an exponent.

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>

namespace core {

// A decimal number held exactly.
class Decimal
{
public:
    // An optional "+" or "-", digits, and optionally "." or "," and more digits; nothing else
    // (no blank, no exponent, no digit group). std::nullopt for any other text.
    static std::optional<Decimal> read(QStringView text);

    // Exact, with the decimals of both.
    Decimal operator*(const Decimal &other) const;

    // "-21.5", "0", "1234": "-" only below zero, "." as the mark, no leading or trailing zeros
    // that say nothing, no exponent. Valid as a JSON number and as a Prometheus sample value.
    QString text() const;
    // The nearest double (infinite for more digits than a double can hold).
    double toDouble() const;

private:
    bool m_negative = false;
    QByteArray m_digits = "0";  // the digits without the mark, no leading zeros but the last
    int m_decimals = 0;         // how many of them stand after the mark
};

// A pattern of Lesen or Erwartet, compiled.
struct AnswerPattern
{
    QString text;               // as written
    QRegularExpression regex;
    int valueGroup = 0;         // with a value: its group, the one named "value", else the first
};

enum class PatternUse { Match, Value };  // Erwartet (--expect); Lesen (--read): wants a group

struct PatternProblem
{
    enum class Kind { Invalid, NoGroup };
    Kind kind = Kind::Invalid;
    QString reason;             // Invalid: the regular expression's own (Qt's, in English)
    qsizetype offset = 0;       // Invalid: the character it fails at, counted from 1
};

// The pattern, or std::nullopt with *problem set: one that does not compile, or for a value
// one without a group.
std::optional<AnswerPattern> compileAnswerPattern(const QString &text, PatternUse use,
                                                  PatternProblem *problem);

// How one exchange's answer is judged; with neither pattern it judges nothing.
struct AnswerRule
{
    std::optional<AnswerPattern> read;    // Lesen, --read
    std::optional<AnswerPattern> expect;  // Erwartet, --expect
    std::optional<Decimal> factor;        // Faktor; none: the value as it is
    QString unit;                         // Einheit; empty without one

    bool judges() const { return read || expect; }
};

struct AnswerValue
{
    QString text;   // Decimal::text(): the value as it is written out
    double number;  // the same as a double
};

struct Judgement
{
    bool expected = true;               // every pattern of the rule matched (true for none)
    std::optional<AnswerValue> value;   // with Lesen, when expected
    QString unit;                       // the rule's
};

// The answer's text that the patterns see: as the window's log shows it (answerText() of
// command.h: Windows-1252, up to a zero byte), with one CR LF or LF at its end left off.
QString judgedText(const QByteArray &answer);

Judgement judge(const AnswerRule &rule, const QByteArray &answer);

} // namespace core
