#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace console {

// Every failure that ends a handler carries the text the operator is shown. Handlers let it
// leave them; the window's guard shows it in the error box (see errorBoxText()).
class ConsoleError : public std::exception
{
public:
    explicit ConsoleError(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// TextToInteger() failed: "'%s' ist kein gültiger Integerwert".
class ConversionError : public ConsoleError
{
public:
    using ConsoleError::ConsoleError;
};

} // namespace console
