#pragma once

// The application shell: runs the console once the QApplication exists.
//
// Start-up in this order: Qt's own texts in the system's language, the application title from
// the program file's name (the caption of both boxes), the window built with its controls and
// UDPClient (which starts the network stack), the window shown at its place with the focus in
// the log, FormCreate right after the showing (its lookup of the local address answers later; an
// error there goes to the error box and the console goes on), then the event loop until the
// window is closed.
// An error that escapes the start-up anywhere else ends it with the start-up error report.

#include "window/messageservice.h"
#include "net/localhost.h"
#include "net/udpclient.h"

#include <QString>

class QTranslator;

#include <exception>

struct ShellDeps
{
    MessageService *messages = nullptr;  // nullptr: the real boxes, captioned with the title
    net::HostQueries hostQueries = net::systemHostQueries();
    net::HostLookup lookup = net::systemLookup;
    net::SocketApi *socketApi = &net::systemSocketApi();
};

// Qt's own texts (the edits' context menus, standard buttons) in the system's language: loads
// Qt's catalogue for the system locale into `translator` and installs it. The window's texts are
// its own and stay as they are. Returns false when there is no catalogue, which is no error.
bool installQtTranslations(QTranslator &translator);

// Returns the program's exit code: 0 after the window has been closed, 1 after the start-up
// error report.
int runConsole(const ShellDeps &deps = ShellDeps());

// The whole program: the answer to --help or --version, else QApplication (a window system that
// cannot be reached is one line on standard error and exit code 1) and runConsole().
int runProgram(int &argc, char **argv);

// What the console answers before it opens any window, so also where no display can be opened:
// for -h or --help among the arguments (without the program's name) the usage, for --version
// "udpconsole VERSION", each with a line feed, to be printed before the program exits 0. Empty
// for every other command line: Qt's own options (-platform, -display, -style ...) are
// QApplication's, and the console has none of its own.
QString commandLineAnswer(const QStringList &arguments);

// "Exception <kind> in Modul <file> bei <address>.\r\n<message><.>\r\n": the full stop when the
// message is not empty and does not end with one. The address is printed as eight hexadecimal
// digits.
QString startupErrorReport(const QString &kind, const QString &moduleFile, quintptr address,
                           const QString &message);

// The name of an error's kind as the report shows it, e.g. "net::SocketError".
QString errorKindName(const std::exception &error);
