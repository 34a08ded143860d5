#include "core/answerrules.h"

#include "core/command.h"

#include <algorithm>
#include <vector>

namespace core {

namespace {

// ASCII digits only: QChar::isDigit() also accepts those of other scripts, which the cast to char
// in read() would garble.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

QByteArray withoutLeadingZeros(QByteArray digits)
{
    qsizetype zeros = 0;
    // The last digit stays even when it is zero, so "000" becomes "0" and never an empty string.
    while (zeros + 1 < digits.size() && digits[zeros] == '0')
        ++zeros;
    return digits.mid(zeros);
}

} // namespace

std::optional<Decimal> Decimal::read(QStringView text)
{
    Decimal d;
    qsizetype at = 0;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        d.m_negative = text[at++] == u'-';
    QByteArray digits;
    const auto readDigits = [&] {
        const qsizetype from = at;
        while (at < text.size() && isDigit(text[at]))
            digits += char(text[at++].unicode());
        return at - from;
    };
    if (readDigits() == 0)
        return std::nullopt;
    // "21,50" gives the digits 2150 with 2 decimals; "5." and ".5" are refused, since digits must
    // stand on both sides of the mark.
    if (at < text.size() && (text[at] == u'.' || text[at] == u',')) {
        ++at;
        const qsizetype decimals = readDigits();
        if (decimals == 0)
            return std::nullopt;
        d.m_decimals = int(decimals);
    }
    if (at != text.size())
        return std::nullopt;
    // "0.05" is kept as "5" with 2 decimals, so the count of decimals may exceed the digits.
    d.m_digits = withoutLeadingZeros(digits);
    return d;
}

Decimal Decimal::operator*(const Decimal &other) const
{
    // Long multiplication of the digit strings, least significant first.
    const QByteArray &a = m_digits;
    const QByteArray &b = other.m_digits;
    // A product has at most as many digits as both factors together, so no carry leaves the front.
    std::vector<int> sum(std::size_t(a.size() + b.size()), 0);
    for (qsizetype i = a.size() - 1; i >= 0; --i) {
        for (qsizetype j = b.size() - 1; j >= 0; --j)
            sum[std::size_t(i + j + 1)] += (a[i] - '0') * (b[j] - '0');
    }
    // Columns hold unreduced sums until here: 25 * 4 gives {0, 8, 20}, and carrying from the right
    // makes it {1, 0, 0}.
    for (std::size_t k = sum.size() - 1; k > 0; --k) {
        sum[k - 1] += sum[k] / 10;
        sum[k] %= 10;
    }
    QByteArray digits;
    digits.reserve(qsizetype(sum.size()));
    for (const int d : sum)
        digits += char('0' + d);
    Decimal product;
    product.m_digits = withoutLeadingZeros(digits);
    product.m_decimals = m_decimals + other.m_decimals;
    product.m_negative = m_negative != other.m_negative;
    return product;
}

QString Decimal::text() const
{
    QByteArray digits = m_digits;
    int decimals = m_decimals;
    // Puts back the zeros that were stripped: "5" with 2 decimals becomes "005", then "0.05" once
    // the mark is inserted.
    if (digits.size() <= decimals)
        digits.prepend(QByteArray(decimals + 1 - digits.size(), '0'));
    // Stops at the mark, so 21.50 becomes 21.5 while 100 keeps its zeros.
    while (decimals > 0 && digits.endsWith('0')) {
        digits.chop(1);
        --decimals;
    }
    if (decimals > 0)
        digits.insert(digits.size() - decimals, '.');
    const bool zero = std::all_of(digits.cbegin(), digits.cend(),
                                  [](char c) { return c == '0' || c == '.'; });
    return QString::fromLatin1((m_negative && !zero ? "-" : "") + digits);
}

double Decimal::toDouble() const
{
    return text().toDouble();
}

std::optional<AnswerPattern> compileAnswerPattern(const QString &text, PatternUse use,
                                                  PatternProblem *problem)
{
    // The options of udpmodule's re:, so that a module's rule and the pattern of its answer
    // read alike.
    AnswerPattern pattern{text, QRegularExpression(text, QRegularExpression::DotMatchesEverythingOption), 0};
    if (!pattern.regex.isValid()) {
        *problem = {PatternProblem::Kind::Invalid, pattern.regex.errorString(),
                    pattern.regex.patternErrorOffset() + 1};
        return std::nullopt;
    }
    if (use == PatternUse::Value) {
        if (pattern.regex.captureCount() < 1) {
            *problem = {PatternProblem::Kind::NoGroup, {}, 0};
            return std::nullopt;
        }
        const QStringList names = pattern.regex.namedCaptureGroups();
        // The list's index is the group number, and entry 0 is the whole match; a missing name
        // gives -1 and falls back to group 1.
        const qsizetype named = names.indexOf(QStringLiteral("value"));
        pattern.valueGroup = named > 0 ? int(named) : 1;
    }
    pattern.regex.optimize();
    return pattern;
}

QString judgedText(const QByteArray &answer)
{
    // CR LF is tested first, otherwise its CR would stay behind. Only one line end goes: of two,
    // the first remains.
    QString text = answerText(answer);
    if (text.endsWith(u"\r\n"))
        text.chop(2);
    else if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

Judgement judge(const AnswerRule &rule, const QByteArray &answer)
{
    Judgement judgement;
    judgement.unit = rule.unit;
    if (!rule.judges())
        return judgement;
    const QString text = judgedText(answer);
    if (rule.expect && !rule.expect->regex.match(text).hasMatch()) {
        judgement.expected = false;
        return judgement;
    }
    if (rule.read) {
        const QRegularExpressionMatch match = rule.read->regex.match(text);
        // A group that took no part in the match yields empty text, which read() refuses, so the
        // answer counts as unexpected.
        const std::optional<Decimal> read =
            match.hasMatch() ? Decimal::read(match.capturedView(rule.read->valueGroup)) : std::nullopt;
        if (!read) {
            judgement.expected = false;
            return judgement;
        }
        const Decimal value = rule.factor ? *read * *rule.factor : *read;
        judgement.value = AnswerValue{value.text(), value.toDouble()};
    }
    return judgement;
}

} // namespace core
