#pragma once

// The application shell: runs the console once the QApplication exists.
//
// Start-up in this order: the application title from the program file's name (the caption of
// both boxes), the window built with its controls and UDPClient (which starts the network
// stack), FormCreate (an error there goes to the error box and start-up goes on), the window
// shown at its place with the focus in the log, then the event loop until the window is closed.
// An error that escapes the start-up anywhere else ends it with the start-up error report.

#include "app/messageservice.h"
#include "net/localhost.h"
#include "net/udpclient.h"

#include <QString>

#include <exception>

struct ShellDeps
{
    MessageService *messages = nullptr;  // nullptr: the real boxes, captioned with the title
    net::HostQueries hostQueries = net::systemHostQueries();
    net::HostLookup lookup = net::systemLookup;
    net::SocketApi *socketApi = &net::systemSocketApi();
};

// Returns the program's exit code: 0 after the window has been closed, 1 after the start-up
// error report.
int runConsole(const ShellDeps &deps = ShellDeps());

// "Exception <kind> in Modul <file> bei <address>.\r\n<message><.>\r\n": the full stop when the
// message is not empty and does not end with one. The address is printed as eight hexadecimal
// digits.
QString startupErrorReport(const QString &kind, const QString &moduleFile, quintptr address,
                           const QString &message);

// The name of an error's kind as the report shows it, e.g. "net::SocketError".
QString errorKindName(const std::exception &error);
