/*
 * Builds JSON text by appending to one byte array. The public add functions turn their value into
 * JSON and hand it to addRaw(), which writes comma, name and colon. The closing brace is added
 * only by text(), on a copy, so fields may still follow after a call to it.
 */
#include "core/json.h"

namespace core {

QByteArray jsonString(const QString &text)
{
    static const char kHex[] = "0123456789abcdef";
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': escaped += QStringLiteral("\\\""); continue;
        case u'\\': escaped += QStringLiteral("\\\\"); continue;
        case u'\n': escaped += QStringLiteral("\\n"); continue;
        case u'\r': escaped += QStringLiteral("\\r"); continue;
        case u'\t': escaped += QStringLiteral("\\t"); continue;
        case u'\b': escaped += QStringLiteral("\\b"); continue;
        case u'\f': escaped += QStringLiteral("\\f"); continue;
        default: break;
        }
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            escaped += QStringLiteral("\\u00");
            escaped += QLatin1Char(kHex[(u >> 4) & 0xF]);
            escaped += QLatin1Char(kHex[u & 0xF]);
        } else {
            escaped += c;
        }
    }
    escaped += u'"';
    return escaped.toUtf8();  // a lone surrogate becomes "?": the line stays UTF-8
}

JsonObject &JsonObject::addRaw(const char *name, const QByteArray &value)
{
    // The body starts as "{", so a size of 1 means no field yet and no comma. Names are not
    // compared: the same name twice gives two keys.
    if (m_body.size() > 1)
        m_body += ',';
    m_body += jsonString(QString::fromLatin1(name));
    m_body += ':';
    m_body += value;
    return *this;
}

JsonObject &JsonObject::add(const char *name, const QString &text)
{
    return addRaw(name, jsonString(text));
}

JsonObject &JsonObject::add(const char *name, qint64 number)
{
    return addRaw(name, QByteArray::number(number));
}

JsonObject &JsonObject::add(const char *name, const JsonObject &object)
{
    return addRaw(name, object.text());
}

JsonObject &JsonObject::add(const char *name, const QStringList &texts)
{
    // An empty list gives []; the comma test works as in addRaw().
    QByteArray array = "[";
    for (const QString &text : texts)
        array += (array.size() > 1 ? "," : "") + jsonString(text);
    return addRaw(name, array + ']');
}

JsonObject &JsonObject::addFixed(const char *name, double number, int decimals)
{
    return addRaw(name, QByteArray::number(number, 'f', decimals));
}

JsonObject &JsonObject::addNumber(const char *name, const QString &number)
{
    return addRaw(name, number.toLatin1());
}

JsonObject &JsonObject::addNull(const char *name) { return addRaw(name, "null"); }

} // namespace core
