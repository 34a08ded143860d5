#pragma once

// udpbridge's command line, and the password it logs in with.
//
//   udpbridge [--targets FILE] [--broker HOST[:PORT]] [--user NAME] [--password-file FILE]
//             [--cafile FILE] [--prefix TOPIC] [--discovery-prefix TOPIC] [--node-id ID]
//             [--retries N] [--timeout MS] [--json]
//
// The password is never an option: a program's arguments are there for every user of the host
// to read (ps, /proc). It comes from the first line of --password-file, else from
// UDPBRIDGE_PASSWORD.

#include "runtime/usageerror.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace udpbridge {

using runtime::UsageError;

struct Options
{
    std::optional<QString> targets;  // none: the file the window uses, else the built-in list
    QString brokerHost = QStringLiteral("localhost");
    quint16 brokerPort = 1883;       // 8883 with --cafile
    QString user;                    // empty: no login
    std::optional<QString> passwordFile;
    QString cafile;                  // empty: no TLS
    QString prefix = QStringLiteral("udpbridge");
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString nodeId;
    int retries = 0;
    qint32 timeoutMs = 10000;
    bool json = false;
    bool help = false;
    bool version = false;
};

// hostName gives the host's name, for the node id when --node-id is not given. Throws
// UsageError.
Options parseOptions(const QStringList &arguments, const std::function<QString()> &hostName);

struct Password
{
    std::optional<QByteArray> password;  // none: log in without one
    QString warning;                     // a file that group or others may read
    QString error;                       // the file cannot be read: nothing may start
};
// The password file's first line without its line end, else environment's value (null when
// UDPBRIDGE_PASSWORD is not set).
Password readPassword(const Options &options, const std::optional<QByteArray> &environment);

QString usageLine();
QString helpText();

} // namespace udpbridge
