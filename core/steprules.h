#pragma once

// The rules by which the window steps the command fields without typing. Each takes the field's
// text and returns the new text, or throws ConversionError; the window writes the text back.

#include <QString>

namespace core {

enum class StepDirection { Up, Down };

// Group number: up wraps above 9 to 0, down below 0 to 9. The window drops its errors.
QString stepGroup(const QString &text, StepDirection direction);
// Command digit: cycles 1..9 in both directions, never 0.
QString stepCommand(const QString &text, StepDirection direction);
// One character (position 1..3) of a three-character field, wrapping 9 -> 0 and 0 -> 9; the
// result is always three characters.
QString stepDigit(const QString &text, int position, StepDirection direction);
// The value field's length check: true when "Fehler" must be shown.
bool valueTooShort(const QString &text);

} // namespace core
