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
    // shortage: the system ran out of something an exchange that ends gives back (descriptors,
    // buffers, local ports), so the same step may succeed later.
    explicit ConsoleError(QString message, bool shortage = false);
    const QString &message() const noexcept { return m_message; }
    bool shortage() const noexcept { return m_shortage; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    bool m_shortage = false;
};

// TextToInteger() failed: "'%s' ist kein gültiger Integerwert".
class ConversionError : public ConsoleError
{
public:
    using ConsoleError::ConsoleError;
};

} // namespace console
