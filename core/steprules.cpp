#include "core/steprules.h"

#include "core/errors.h"
#include "core/text.h"

#include <QStringList>

namespace core {

namespace {

// The fields hold Unicode text, but every character becomes one byte on the wire, so positions
// and lengths count characters, never the two UTF-16 halves of one outside the BMP.
QStringList characters(const QString &text)
{
    QStringList chars;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size()
                          && text[i + 1].isLowSurrogate();
        chars.append(text.mid(i, pair ? 2 : 1));
        if (pair)
            ++i;
    }
    return chars;
}

// One step of a stepper field: past 9 up it wraps to `low`, below `low` down it wraps to 9.
// 64-bit, so that stepping the limits of the 32-bit range wraps instead of overflowing.
QString stepWrapping(const QString &text, StepDirection direction, qint64 low)
{
    const qint64 n = TextToInteger(text);
    if (direction == StepDirection::Up)
        return plainDecimal(n + 1 > 9 ? low : n + 1);
    return plainDecimal(n - 1 < low ? 9 : n - 1);
}

} // namespace

QString stepGroup(const QString &text, StepDirection direction)
{
    return stepWrapping(text, direction, 0);
}

QString stepCommand(const QString &text, StepDirection direction)
{
    return stepWrapping(text, direction, 1);
}

QString stepDigit(const QString &text, int position, StepDirection direction)
{
    Q_ASSERT(position >= 1 && position <= 3);
    QStringList chars = characters(text);

    // The rule reads the character at the button's position and copies the other two of the
    // first three. A text shorter than three characters lacks one of them: the button then fails
    // as it does for any non-digit, with the missing (empty) character in the message, and the
    // field keeps its text. Padding the text instead would write a value the operator never
    // set; every rule that writes these fields leaves three characters.
    int n = TextToInteger(position <= chars.size() ? chars[position - 1] : QString());
    if (chars.size() < 3)
        (void)TextToInteger(QString());  // throws: "'' ist kein gültiger Integerwert"

    if (direction == StepDirection::Up)
        n = n == 9 ? 0 : n + 1;
    else
        n = n == 0 ? 9 : n - 1;
    chars.resize(3);  // every character after the third is dropped
    chars[position - 1] = QString::number(n);
    return chars.join(QString());
}

bool valueTooShort(const QString &text)
{
    return characters(text).size() < 3;
}

} // namespace core
