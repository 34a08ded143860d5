#include "options.h"

#include "app/udpcmd/targetoptions.h"

#include "console/errors.h"
#include "console/text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>

namespace udpcmd {

namespace {

// The options a batch line may carry; every other one belongs on the command line.
bool perExchange(const QString &name)
{
    return name == u"port" || name == u"timeout" || name == u"preset";
}

QCommandLineParser &parser()
{
    static QCommandLineParser *const p = [] {
        auto *parser = new QCommandLineParser;
        // -h alone is a short option; a word like -90 is a field that wants "--" before it.
        parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        const auto value = [&](const char *name, const char *valueName) {
            parser->addOption(QCommandLineOption(QString::fromLatin1(name), QString(),
                                                 QString::fromLatin1(valueName)));
        };
        const auto flag = [&](QStringList names) {
            parser->addOption(QCommandLineOption(names, QString()));
        };
        value("port", "N");
        value("timeout", "MS");
        value("preset", "NAME");
        value("batch", "FILE");
        value("parallel", "N");
        value("targets", "FILE");
        flag({QStringLiteral("list-targets")});
        flag({QStringLiteral("json")});
        flag({QStringLiteral("raw")});
        flag({QStringLiteral("h"), QStringLiteral("help")});
        flag({QStringLiteral("version")});
        return parser;
    }();
    return *p;
}

QString shownOption(const QString &name)
{
    // "h" becomes "-h" and "port" becomes "--port".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The parser names an unknown option by its letters; the user is shown the word they typed.
QString unknownOption(const QStringList &arguments, const QString &name)
{
    for (const QString &word : arguments) {
        // What follows "--" are fields, so none of those words can be the unknown option.
        if (word == u"--")
            break;
        // Matches the bare word and the form with a value: for the name "foo" both "--foo" and
        // "--foo=3" are shown as "--foo".
        const QString longForm = QStringLiteral("--") + name;
        if (word == longForm || word.startsWith(longForm + u'='))
            return QStringLiteral("unknown option --%1").arg(name);
        // A word with one dash is read letter by letter, so for "-90" the parser reports "9".
        // Looking for the word that contains that letter brings back "-90", and the hint about
        // "--" helps someone who meant a negative number as a field.
        if (word.size() > 1 && word.startsWith(u'-') && !word.startsWith(u"--")
            && word.contains(name)) {
            return QStringLiteral("unknown option %1 (put -- before a field that begins with \"-\")")
                .arg(word);
        }
    }
    return QStringLiteral("unknown option %1").arg(shownOption(name));
}

// The parser's own texts for a value that is missing or one that is not wanted, in the words
// of udpcmd's other messages.
QString valueProblem(const QString &parserText)
{
    // Gives the text between the opening words and the next quote, or nothing when the message
    // begins otherwise. "Missing value after '--port'." so becomes "--port wants a value". The
    // match depends on the exact English wording of Qt's messages; with another wording the
    // parser's text is passed on unchanged.
    const auto quoted = [&](QStringView before) -> std::optional<QString> {
        if (!parserText.startsWith(before))
            return std::nullopt;
        const qsizetype start = before.size();
        const qsizetype end = parserText.indexOf(u'\'', start);
        return end < 0 ? std::nullopt : std::optional(parserText.mid(start, end - start));
    };
    if (const std::optional<QString> option = quoted(u"Missing value after '"))
        return QStringLiteral("%1 wants a value").arg(*option);
    if (const std::optional<QString> option = quoted(u"Unexpected value after '"))
        return QStringLiteral("%1 takes no value").arg(*option);
    return parserText;
}

// A TextToInteger value from minimum up.
std::optional<qint32> numberFrom(const QString &text, qint32 minimum)
{
    const std::optional<qint32> n = console::tryTextToInteger(text);
    // A text that is no number and a number below the minimum give the same empty result, so a
    // caller needs one message for both.
    if (n && *n >= minimum)
        return n;
    return std::nullopt;
}

} // namespace

Options parseOptions(const QStringList &arguments, Scope scope)
{
    Options options;
    // Most batch lines hold the five fields alone: no option, nothing for the parser to do.
    if (std::none_of(arguments.cbegin(), arguments.cend(),
                     [](const QString &word) { return word.size() > 1 && word.startsWith(u'-'); })) {
        options.positionals = arguments;
        return options;
    }
    QCommandLineParser &p = parser();
    // The parser skips the first word, a program's name.
    QStringList words;
    words.reserve(arguments.size() + 1);
    words << QStringLiteral("udpcmd") << arguments;
    if (!p.parse(words)) {
        const QStringList unknown = p.unknownOptionNames();
        if (!unknown.isEmpty())
            throw UsageError{unknownOption(arguments, unknown.first())};
        throw UsageError{valueProblem(p.errorText())};
    }
    // The options found, as they were written (-h or help), each time it was given.
    for (const QString &name : p.optionNames()) {
        if (scope == Scope::BatchLine && !perExchange(name)) {
            throw UsageError{QStringLiteral("%1 belongs on the command line, not on a batch line")
                                 .arg(shownOption(name))};
        }
        if (name == u"port") options.port = p.value(name);  // the last one given counts
        else if (name == u"timeout") options.timeout = p.value(name);
        else if (name == u"preset") options.preset = p.value(name);
        else if (name == u"batch") options.batch = p.value(name);
        else if (name == u"parallel") options.parallel = p.value(name);
        else if (name == u"json") options.json = true;
        else if (name == u"raw") options.raw = true;
        else if (name == u"h" || name == u"help") options.help = true;
        else if (name == u"version") options.version = true;
        else if (name == u"targets") options.targets = p.value(name);
        else if (name == u"list-targets") options.listTargets = true;
    }
    options.positionals = p.positionalArguments();
    if (scope == Scope::CommandLine)
        options.targetSource = targetSourceFor(options);
    return options;
}

ExchangeSettings exchangeSettings(const Options &defaults, const Options &given)
{
    ExchangeSettings settings;
    console::ExchangeRequest &request = settings.request;
    request = console::defaultRequest();
    if (const std::optional<QString> timeout = given.timeout ? given.timeout : defaults.timeout) {
        const std::optional<qint32> ms = numberFrom(*timeout, 0);
        if (!ms)
            throw UsageError{QStringLiteral("--timeout wants milliseconds from 0 up, not \"%1\"").arg(*timeout)};
        settings.timeoutMs = *ms;
    }

    const QStringList &words = given.positionals;
    if (const std::optional<QString> preset = given.preset ? given.preset : defaults.preset) {
        if (words.size() > 5)
            throw UsageError{QStringLiteral("at most HOST BEFEHL GRUPPE MODUL WERT after a preset")};
        applyPresetOption(request, defaults, given, *preset, !words.isEmpty());
    } else if (words.size() != 5) {
        throw UsageError{QStringLiteral("HOST BEFEHL GRUPPE MODUL WERT wanted, %1 given").arg(words.size())};
    }
    // After the preset: a port given as an option replaces the entry's, as HOST and the fields
    // given replace its texts.
    if (const std::optional<QString> port = given.port ? given.port : defaults.port)
        request.port = *port;
    QString *const targets[] = {&request.host, &request.fields.command, &request.fields.group,
                                &request.fields.module, &request.fields.value};
    for (qsizetype i = 0; i < words.size(); ++i)
        *targets[i] = words[i];
    return settings;
}

// Checks the lower bound alone. The default applies only when the option is missing; an empty or
// malformed value is bad usage.
int parallelFrom(const Options &options)
{
    if (!options.parallel)
        return kDefaultParallel;
    const std::optional<qint32> n = numberFrom(*options.parallel, 1);
    if (!n)
        throw UsageError{QStringLiteral("--parallel wants a number from 1 up, not \"%1\"").arg(*options.parallel)};
    return *n;
}

QString usageLine()
{
    return QStringLiteral("udpcmd [--port N] [--timeout MS] [--preset NAME] [--json|--raw] "
                          "HOST BEFEHL GRUPPE MODUL WERT");
}

QString helpText()
{
    return QStringLiteral(
        "Usage: udpcmd [--port N] [--timeout MS] [--preset NAME] [--json|--raw] HOST BEFEHL GRUPPE MODUL WERT\n"
        "       udpcmd [--port N] [--timeout MS] [--preset NAME] [--json|--raw] --batch FILE [--parallel N]\n"
        "       udpcmd [--targets FILE] --list-targets [--json]\n"
        "\n"
        "Sends one command to a controller module and waits for its answer, as the console's\n"
        "\"Send Message\" does: BEFEHL GRUPPE MODUL WERT are joined without separator into one UDP\n"
        "datagram (Windows-1252) to HOST, port N; only an answer from HOST's address counts.\n"
        "Prints the send line, then the answer line or the no-answer line. Control characters of\n"
        "an answer are written as escapes (\\x1B, \\r, \\n, ...; a backslash as \\\\), so one answer\n"
        "is always one line.\n"
        "\n"
        "  --port N       target port, read like the console's port field (default 8090)\n"
        "  --timeout MS   how long to wait for the answer, in milliseconds (default 10000)\n"
        "  --preset NAME  an entry of the targets file, the console's target list: HOST, the\n"
        "                 port and the fields come from its keys Ziel, Port, Befehl, Gruppe,\n"
        "                 Modul, Wert (what it leaves out: port 8090, BEFEHL 3, GRUPPE 32,\n"
        "                 MODUL 900, WERT 090). Without a file: \"Modul.Station 01\" or\n"
        "                 \"Modul.Klima 02\". HOST BEFEHL GRUPPE MODUL WERT may then be cut off\n"
        "                 from the right, and those given replace the entry's texts, in this\n"
        "                 order, as --port replaces its port; an entry without Ziel wants HOST\n"
        "  --targets FILE the targets file to read, in place of the one in use:\n"
        "                 $XDG_CONFIG_HOME/udpconsole/targets.conf (~/.config/...), else the\n"
        "                 first udpconsole/targets.conf in $XDG_CONFIG_DIRS (/etc/xdg). A file\n"
        "                 with a fault is not used: its faults are shown as PATH:LINE: what is\n"
        "                 wrong, and a run that needs it is bad usage (64)\n"
        "  --list-targets the entries --preset takes, one a line with what each sets (with\n"
        "                 --json one object each: name and the keys it sets); sends nothing\n"
        "  --raw          the answer's bytes unchanged after \"Antwort : \" (no escapes)\n"
        "  --json         one JSON object per exchange, on one line, instead of the lines:\n"
        "                 host, port (as given), address, sent, outcome (\"answer\", \"no-answer\",\n"
        "                 \"failure\"), answer and answer_hex, error {number, text}, timeout_ms,\n"
        "                 rtt_ms; with --batch also line\n"
        "  --batch FILE   many exchanges, one per line of FILE (- for standard input): the\n"
        "                 arguments as on the command line, split into words as a shell does\n"
        "                 (quotes, backslashes); --port, --timeout and --preset may stand on a\n"
        "                 line, and those of the command line are the defaults of every line.\n"
        "                 Empty lines and lines beginning with # are skipped; a line holds at\n"
        "                 most 64 KiB. Every line is checked before anything is sent. Results\n"
        "                 come in the file's order; failures go to standard error as\n"
        "                 \"line N: ...\". SIGINT, SIGTERM, SIGHUP: nothing new is sent, every\n"
        "                 result so far is written, then udpcmd ends by the signal\n"
        "  --parallel N   with --batch: at most N exchanges at once (default 32; 1 runs them\n"
        "                 one after another), each from its own endpoint with its own deadline\n"
        "  -h, --help     this text\n"
        "  --version      the version\n"
        "\n"
        "Put -- before the fields when one of them begins with \"-\".\n"
        "\n"
        "Exit status: 0 an answer came (with --batch: to every exchange), 2 no answer within the\n"
        "timeout (to at least one, and none failed), 1 a failure (its message on standard error)\n"
        "or output that could not be written, 64 bad usage (nothing is sent); a batch stopped by\n"
        "a signal ends by it (128 + its number in a shell).\n"
        "\n"
        "Examples:\n"
        "  udpcmd --timeout 2000 192.168.178.26 3 32 900 090\n"
        "  udpcmd --preset \"Modul.Klima 02\"                    # 332900090 to 192.168.178.22:8090\n"
        "  udpcmd --preset \"Modul.Klima 02\" 192.168.178.22 2   # 232900090: Set (2), not Get (3)\n"
        "  udpcmd --preset \"Wärmepumpe Keller\"                 # [Wärmepumpe Keller] of targets.conf\n"
        "  udpcmd --list-targets                               # the entries --preset takes\n"
        "  udpcmd --json 192.168.178.26 3 32 900 090\n"
        "    {\"host\":\"192.168.178.26\",\"port\":\"8090\",\"address\":\"192.168.178.26\",\n"
        "     \"sent\":\"332900090\",\"outcome\":\"answer\",\"answer\":\"332900090\",\n"
        "     \"answer_hex\":\"333332393030303930\",\"error\":null,\"timeout_ms\":10000,\"rtt_ms\":1.042}\n"
        "\n"
        "A batch file (modules.txt):\n"
        "  # the heat pump, then two more modules with other values\n"
        "  192.168.178.35 3 32 900 090\n"
        "  --timeout 3000 192.168.178.22 3 32 901 '090'\n"
        "  --preset \"Modul.Station 01\" 192.168.178.26 2\n"
        "\n"
        "  udpcmd --timeout 2000 --json --batch modules.txt > poll.jsonl\n"
        "\n"
        "A loop a timer can run (one JSON line per module and round; the exit status says\n"
        "whether every module answered):\n"
        "  while sleep 60; do udpcmd --timeout 2000 --json --batch modules.txt >> poll.jsonl; done\n");
}

} // namespace udpcmd
