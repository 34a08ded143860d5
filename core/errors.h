#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace core {

// Every failure that ends a handler carries the text the operator is shown. Handlers let it
// leave them; the window's guard shows it in the error box (see errorBoxText()).
class ConsoleError : public std::exception
{
public:
    // shortage: the system ran out of something an exchange that ends gives back (descriptors,
    // buffers, local ports), so the same step may succeed later.
    explicit ConsoleError(QString message, bool shortage = false,
                          std::optional<int> number = std::nullopt);
    const QString &message() const noexcept { return m_message; }
    bool shortage() const noexcept { return m_shortage; }
    // The Windows Sockets number of a socket error (net::SocketError); none for the others.
    std::optional<int> number() const noexcept { return m_number; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    bool m_shortage = false;
    std::optional<int> m_number;
};

// TextToInteger() failed: "'%s' ist kein gültiger Integerwert".
class ConversionError : public ConsoleError
{
public:
    using ConsoleError::ConsoleError;
};

// What an error that ended a handler or an exchange is, for whoever shows it: the one place
// where errors become texts. A ConsoleError's message and number; the text of any other
// exception; "Unbekannter Fehler" for what is no exception at all.
struct Failure
{
    std::optional<int> number;
    QString message;  // as raised; the error box adds its full stop (errorBoxText())
};
Failure failureOf(std::exception_ptr error);

} // namespace core
