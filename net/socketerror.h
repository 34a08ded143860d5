#pragma once

// Socket failures as the console reports them: Windows Sockets numbers (10004..10066, and
// 11001..11004 for name lookups), "Socket-Fehler # N" CR LF and a German text.

#include "core/errors.h"

namespace net {

class SocketError : public core::ConsoleError
{
public:
    explicit SocketError(int number);
    int number() const noexcept { return *core::ConsoleError::number(); }
};

// The table's text for a number; empty for a number the table does not hold.
QString socketErrorText(int number);
// "Socket-Fehler # " + number + "\r\n" + socketErrorText(number)
QString socketErrorMessage(int number);

// Linux errno and getaddrinfo() codes onto Windows Sockets numbers.
int winsockErrorFromErrno(int err);
int winsockErrorFromGai(int gaiError, int savedErrno);

} // namespace net
