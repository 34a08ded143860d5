#pragma once

// One JSON object on one line, built field by field, in UTF-8 whatever the locale (JSON text is
// UTF-8). Strings escape the quote, the backslash, and every control character (C0, DEL, C1) as
// \uXXXX (\n, \r, \t, \b, \f by name), so a line stays one line and reaches a terminal inert.
//
//     JsonObject o;
//     o.add("host", host).add("port", 8090).addNull("answer");
//     QByteArray line = o.line();   // {"host":"...","port":8090,"answer":null}\n

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace core {

QByteArray jsonString(const QString &text);

class JsonObject
{
public:
    JsonObject &add(const char *name, const QString &text);
    JsonObject &add(const char *name, qint64 number);
    JsonObject &add(const char *name, const JsonObject &object);
    JsonObject &add(const char *name, const QStringList &texts);  // an array of strings
    // A number with a fixed count of decimals (3 for milliseconds to the microsecond).
    JsonObject &addFixed(const char *name, double number, int decimals);
    // A number as its exact text, which must be one JSON takes (as core::Decimal::text() is).
    JsonObject &addNumber(const char *name, const QString &number);
    JsonObject &addNull(const char *name);
    // A number already written as plain decimal text ("21.5", "-3"), taken as it stands.
    JsonObject &addDecimal(const char *name, const QString &plainDecimal)
    {
        return addRaw(name, plainDecimal.toLatin1());
    }

    QByteArray text() const { return m_body + '}'; }
    QByteArray line() const { return text() + '\n'; }

private:
    JsonObject &addRaw(const char *name, const QByteArray &value);
    QByteArray m_body = "{";
};

} // namespace core
