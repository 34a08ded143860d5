/*
 * Turns the argument list into a checked Options value, and fetches the login password from a file
 * or the environment's value. Options are declared to QCommandLineParser, parsed, then checked one
 * after another; the first fault is thrown as UsageError, and an option that was not given keeps
 * its default. The password is read later, from the finished Options, and its problems come back
 * as text instead of being thrown.
 */
#include "udpbridge/options.h"

#include "udpbridge/topics.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace udpbridge {

namespace {

// Takes one to ten digits, so a sign, a point or an empty text gives nullopt and the conversion
// cannot overflow: 9999999999 still fits a qint64 and is then turned down by the range. Both
// bounds are allowed values, and leading zeros are accepted, 007 being 7.
std::optional<qint64> wholeNumber(const QString &text, qint64 min, qint64 max)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 n = text.toLongLong();
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

// A topic the bridge publishes under: not empty, no wildcards, no "/" at either end.
QString checkedPrefix(const QString &option, const QString &text)
{
    // MQTT forbids the null character in topics, so it is refused along with the wildcards. An
    // inner slash is fine: home/udp passes, /home and home/ do not.
    if (text.isEmpty() || text.contains(u'+') || text.contains(u'#') || text.startsWith(u'/')
        || text.endsWith(u'/') || text.contains(QChar(0))) {
        throw UsageError{QStringLiteral("--%1 wants a topic without + or # and without / at "
                                        "either end, not \"%2\"")
                             .arg(option, text)};
    }
    return text;
}

// Splits the text in one of three ways. In brackets, [::1]:8884 gives host ::1 and port 8884; with
// exactly one colon, broker:1884 is cut there; anything else is a host as a whole, so a bare ::1
// works and keeps the default port. tls only chooses that default.
void parseBroker(const QString &text, Options &options, bool tls)
{
    QString host = text;
    QString port;
    if (text.startsWith(u'[')) {  // [IPv6]:PORT
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            throw UsageError{QStringLiteral("--broker wants HOST[:PORT], not \"%1\"").arg(text)};
        // For [::1]:8884 close is 4, so this takes 3 characters from index 1, and the port starts
        // at index 6.
        host = text.mid(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != u':')
                throw UsageError{QStringLiteral("--broker wants HOST[:PORT], not \"%1\"").arg(text)};
            port = text.mid(close + 2);
        }
    } else if (text.count(u':') == 1) {
        host = text.section(u':', 0, 0);
        port = text.section(u':', 1);
    }
    if (host.isEmpty())
        throw UsageError{QStringLiteral("--broker wants HOST[:PORT], not \"%1\"").arg(text)};
    options.brokerHost = host;
    options.brokerPort = tls ? 8883 : 1883;
    if (!port.isNull()) {
        const std::optional<qint64> n = wholeNumber(port, 1, 65535);
        if (!n)
            throw UsageError{QStringLiteral("--broker wants a port from 1 to 65535, not \"%1\"").arg(port)};
        options.brokerPort = quint16(*n);
    }
}

} // namespace

Options parseOptions(const QStringList &arguments, const std::function<QString()> &hostName)
{
    QCommandLineParser parser;
    // A word after a single dash is read letter by letter: -json means -j -s -o -n and fails as
    // unknown, it is not taken for --json.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Descriptions stay empty because helpText() is the help shown, not the parser's own. When an
    // option is given twice, parser.value() returns the last one.
    const auto value = [&](const char *name, const char *valueName) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(valueName)));
    };
    value("targets", "FILE");
    value("broker", "HOST[:PORT]");
    value("user", "NAME");
    value("password-file", "FILE");
    value("cafile", "FILE");
    value("prefix", "TOPIC");
    value("discovery-prefix", "TOPIC");
    value("node-id", "ID");
    value("retries", "N");
    value("timeout", "MS");
    parser.addOption(QCommandLineOption(QStringLiteral("json"), QString()));
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QString()));
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QString()));
    // The one option a person may try, and the one that must never be taken.
    parser.addOption(QCommandLineOption(QStringLiteral("password"), QString(), QStringLiteral("P")));

    // parse() skips its first element as the program's name, and the arguments come without one,
    // so a name is put in front. Unlike process(), it returns false on a fault instead of ending
    // the program.
    if (!parser.parse(QStringList{QStringLiteral("udpbridge")} + arguments)) {
        // Qt's message is reshaped to sit inside a line: runProgram() puts it after a colon and
        // goes on with a semicolon.
        QString error = parser.errorText();
        if (error.endsWith(u'.'))
            error.chop(1);
        throw UsageError{error.replace(QStringLiteral("Unknown option"), QStringLiteral("unknown option"))};
    }
    if (parser.isSet(QStringLiteral("password"))) {
        throw UsageError{QStringLiteral("no password on the command line (every user can read it "
                                        "there): --password-file FILE or UDPBRIDGE_PASSWORD")};
    }
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first())};

    Options options;
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    options.json = parser.isSet(QStringLiteral("json"));
    if (parser.isSet(QStringLiteral("targets")))
        options.targets = parser.value(QStringLiteral("targets"));
    // cafile has to be known before --broker is parsed, since it decides the default port. Given
    // but empty it is refused: an empty cafile means no TLS, so the connection would otherwise be
    // made in the clear.
    options.cafile = parser.value(QStringLiteral("cafile"));
    if (parser.isSet(QStringLiteral("cafile")) && options.cafile.isEmpty())
        throw UsageError{QStringLiteral("--cafile wants a file")};
    options.brokerPort = options.cafile.isEmpty() ? 1883 : 8883;
    if (parser.isSet(QStringLiteral("broker")))
        parseBroker(parser.value(QStringLiteral("broker")), options, !options.cafile.isEmpty());
    options.user = parser.value(QStringLiteral("user"));
    if (parser.isSet(QStringLiteral("password-file")))
        options.passwordFile = parser.value(QStringLiteral("password-file"));
    if (parser.isSet(QStringLiteral("prefix")))
        options.prefix = checkedPrefix(QStringLiteral("prefix"), parser.value(QStringLiteral("prefix")));
    if (parser.isSet(QStringLiteral("discovery-prefix"))) {
        options.discoveryPrefix = checkedPrefix(QStringLiteral("discovery-prefix"),
                                                parser.value(QStringLiteral("discovery-prefix")));
    }
    if (parser.isSet(QStringLiteral("node-id"))) {
        const QString id = parser.value(QStringLiteral("node-id"));
        // The id becomes part of the MQTT client id and of topics, so a slash or a wildcard must
        // not get in.
        static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]+$"));
        if (!valid.match(id).hasMatch())
            throw UsageError{QStringLiteral("--node-id wants letters, digits, _ and -, not \"%1\"").arg(id)};
        options.nodeId = id;
    } else {
        options.nodeId = nodeIdOf(hostName());
        if (options.nodeId.isEmpty())
            throw UsageError{QStringLiteral("the host has no name to make the node id of: give --node-id")};
    }
    if (parser.isSet(QStringLiteral("retries"))) {
        const QString text = parser.value(QStringLiteral("retries"));
        // Retries come on top of the first try: 2 makes up to 3 tries, 0 just one.
        const std::optional<qint64> n = wholeNumber(text, 0, 100);
        if (!n)
            throw UsageError{QStringLiteral("--retries wants a number from 0 to 100, not \"%1\"").arg(text)};
        options.retries = int(*n);
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        const QString text = parser.value(QStringLiteral("timeout"));
        const std::optional<qint64> n = wholeNumber(text, 1, 3600000);
        if (!n)
            throw UsageError{QStringLiteral("--timeout wants milliseconds from 1 to 3600000, not \"%1\"").arg(text)};
        options.timeoutMs = qint32(*n);
    }
    return options;
}

// A named file wins over the environment even when it cannot be read: error is then set and there
// is no falling back, so a wrong path does not quietly log in with another password. A warning
// does not stop the reading.
Password readPassword(const Options &options, const std::optional<QByteArray> &environment)
{
    Password result;
    if (!options.passwordFile) {
        if (environment)
            result.password = *environment;
        return result;
    }
    QFile file(*options.passwordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        // One arg() call fills both places in a single pass, so a %2 in the file's name stays as
        // it is.
        result.error = QStringLiteral("cannot read the password file %1: %2").arg(*options.passwordFile, file.errorString());
        return result;
    }
    struct stat info{};
    // The mode is taken from the open handle, so it belongs to the file being read even if the
    // path is replaced meanwhile. Mode 0640 is reported as readable by its group, 0644 by every
    // user, and 0600 gives no warning.
    if (::fstat(file.handle(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        result.warning = QStringLiteral("the password file %1 can be read by %2: chmod go-r %1")
                             .arg(*options.passwordFile,
                                  (info.st_mode & S_IROTH) ? QStringLiteral("every user") : QStringLiteral("its group"));
    }
    // At most 64 KiB are taken, so a file without a line end is not read whole. An empty first
    // line gives an empty password, which is not the same as none.
    QByteArray line = file.readLine(64 * 1024);
    if (line.endsWith('\n'))
        line.chop(1);
    // Has to come after the newline is cut, since only then is the carriage return of a CRLF
    // ending the last byte. Spaces are kept as part of the password.
    if (line.endsWith('\r'))
        line.chop(1);
    result.password = line;
    return result;
}

// One line, to follow an error message. The option lists here, in helpText() and in parseOptions()
// have to be kept in step.
QString usageLine()
{
    return QStringLiteral("udpbridge [--targets FILE] [--broker HOST[:PORT]] [--user NAME] "
                          "[--password-file FILE] [--cafile FILE] [--prefix TOPIC] "
                          "[--discovery-prefix TOPIC] [--node-id ID] [--retries N] [--timeout MS] [--json]");
}

// The defaults named here repeat the initial values in Options and the ports in parseBroker(), so
// a change there has to be made here too.
QString helpText()
{
    return QStringLiteral(
        "Usage: udpbridge [--targets FILE] [--broker HOST[:PORT]] [--user NAME]\n"
        "                 [--password-file FILE] [--cafile FILE] [--prefix TOPIC]\n"
        "                 [--discovery-prefix TOPIC] [--node-id ID] [--retries N]\n"
        "                 [--timeout MS] [--json]\n"
        "\n"
        "Brings the modules of the targets file to an MQTT broker, with Home Assistant's\n"
        "discovery: an entry with Lesen is a sensor (with Stellen a number that can be set),\n"
        "one with Taste=ja a button. Each sensor and number is read every Intervall seconds;\n"
        "its value goes to PREFIX/SLUG/state, a module's availability to\n"
        "PREFIX/module/ADDRESS_PORT/availability, the bridge's to PREFIX/bridge/availability.\n"
        "\n"
        "  --targets FILE     the targets file (default: the one the console uses,\n"
        "                     $XDG_CONFIG_HOME/udpconsole/targets.conf, else /etc/xdg/...)\n"
        "  --broker HOST[:PORT]  the MQTT broker (default localhost:1883, 8883 with --cafile)\n"
        "  --user NAME        log in as NAME; the password is the first line of\n"
        "  --password-file FILE  (readable by its owner only), else UDPBRIDGE_PASSWORD\n"
        "  --cafile FILE      TLS, the broker's certificate checked against FILE's authorities\n"
        "  --prefix TOPIC     the bridge's topics (default udpbridge)\n"
        "  --discovery-prefix TOPIC  Home Assistant's (default homeassistant)\n"
        "  --node-id ID       the node in discovery topics and ids (default: the host name\n"
        "                     up to its first dot, lower case)\n"
        "  --retries N        further tries of an exchange without an answer (default 0)\n"
        "  --timeout MS       the wait for an answer to each try (default 10000)\n"
        "  --json             log lines as JSON objects (time, event, entity, outcome, value)\n"
        "  -h, --help         this text\n"
        "  --version          the version\n"
        "\n"
        "SIGHUP reads the targets file again; SIGTERM and SIGINT publish offline and end.\n"
        "Exit status: 0 after SIGTERM or SIGINT, 1 when the broker refused the login or TLS\n"
        "failed at the first connect, 64 for bad usage or a targets file with faults.\n");
}

} // namespace udpbridge
