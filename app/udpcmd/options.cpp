#include "options.h"

#include "console/errors.h"
#include "console/presets.h"
#include "console/text.h"

namespace udpcmd {

namespace {

enum class Kind { Value, Flag };

struct OptionInfo
{
    QStringView name;
    Kind kind;
    bool perExchange;  // allowed on a batch line
};

constexpr OptionInfo kOptions[] = {
    {u"port", Kind::Value, true},      {u"timeout", Kind::Value, true},
    {u"preset", Kind::Value, true},    {u"batch", Kind::Value, false},
    {u"parallel", Kind::Value, false}, {u"json", Kind::Flag, false},
    {u"raw", Kind::Flag, false},       {u"help", Kind::Flag, false},
    {u"version", Kind::Flag, false},
};

const OptionInfo *findOption(QStringView name)
{
    for (const OptionInfo &o : kOptions) {
        if (o.name == name)
            return &o;
    }
    return nullptr;
}

void store(Options &options, QStringView name, const QString &value)
{
    if (name == u"port") options.port = value;
    else if (name == u"timeout") options.timeout = value;
    else if (name == u"preset") options.preset = value;
    else if (name == u"batch") options.batch = value;
    else if (name == u"parallel") options.parallel = value;
    else if (name == u"json") options.json = true;
    else if (name == u"raw") options.raw = true;
    else if (name == u"help") options.help = true;
    else if (name == u"version") options.version = true;
}

QStringList presetNames()
{
    QStringList names;
    for (const QString &entry : console::targetEntries()) {
        if (!console::presetSettings(entry).isEmpty())
            names << entry;
    }
    return names;
}

void applyNamedPreset(console::ExchangeRequest &request, const QString &name)
{
    if (!console::applyPreset(request, name)) {
        throw UsageError{QStringLiteral("no preset \"%1\" (presets: \"%2\")")
                             .arg(name, presetNames().join(QStringLiteral("\", \"")))};
    }
}

// A TextToInteger value from minimum up.
std::optional<qint32> numberFrom(const QString &text, qint32 minimum)
{
    const std::optional<qint32> n = console::tryTextToInteger(text);
    if (n && *n >= minimum)
        return n;
    return std::nullopt;
}

} // namespace

Options parseOptions(const QStringList &arguments, Scope scope)
{
    Options options;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (optionsEnded || word == u"-" || !word.startsWith(u'-')) {
            options.positionals << word;
            continue;
        }
        if (word == u"--") {
            optionsEnded = true;
            continue;
        }
        if (word == u"-h") {
            store(options, u"help", QString());
            continue;
        }
        if (!word.startsWith(u"--"))
            throw UsageError{QStringLiteral("unknown option %1 (put -- before a field that begins with \"-\")").arg(word)};

        const QStringView body = QStringView(word).mid(2);
        const qsizetype equals = body.indexOf(u'=');
        const QStringView name = equals < 0 ? body : body.left(equals);
        const OptionInfo *option = findOption(name);
        if (!option)
            throw UsageError{QStringLiteral("unknown option --%1").arg(name)};
        if (scope == Scope::BatchLine && !option->perExchange)
            throw UsageError{QStringLiteral("--%1 belongs on the command line, not on a batch line").arg(name)};
        if (option->kind == Kind::Flag) {
            if (equals >= 0)
                throw UsageError{QStringLiteral("--%1 takes no value").arg(name)};
            store(options, name, QString());
        } else if (equals >= 0) {
            store(options, name, body.mid(equals + 1).toString());
        } else if (i + 1 < arguments.size()) {
            store(options, name, arguments[++i]);
        } else {
            throw UsageError{QStringLiteral("--%1 wants a value").arg(name)};
        }
    }
    return options;
}

ExchangeSettings exchangeSettings(const Options &defaults, const Options &given)
{
    ExchangeSettings settings;
    console::ExchangeRequest &request = settings.request;
    request = console::defaultRequest();
    if (const std::optional<QString> port = given.port ? given.port : defaults.port)
        request.port = *port;
    if (const std::optional<QString> timeout = given.timeout ? given.timeout : defaults.timeout) {
        const std::optional<qint32> ms = numberFrom(*timeout, 0);
        if (!ms)
            throw UsageError{QStringLiteral("--timeout wants milliseconds from 0 up, not \"%1\"").arg(*timeout)};
        settings.timeoutMs = *ms;
    }

    const QStringList &words = given.positionals;
    if (const std::optional<QString> preset = given.preset ? given.preset : defaults.preset) {
        applyNamedPreset(request, *preset);
        if (words.size() > 5)
            throw UsageError{QStringLiteral("at most HOST BEFEHL GRUPPE MODUL WERT after a preset")};
    } else if (words.size() != 5) {
        throw UsageError{QStringLiteral("HOST BEFEHL GRUPPE MODUL WERT wanted, %1 given").arg(words.size())};
    }
    QString *const targets[] = {&request.host, &request.fields.befehl, &request.fields.gruppe,
                                &request.fields.modul, &request.fields.wert};
    for (qsizetype i = 0; i < words.size(); ++i)
        *targets[i] = words[i];
    return settings;
}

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
        "  --preset NAME  \"Modul.Station 01\" or \"Modul.Klima 02\": HOST and the fields come\n"
        "                 from the preset (others: BEFEHL 3, GRUPPE 32, MODUL 900, WERT 090);\n"
        "                 HOST BEFEHL GRUPPE MODUL WERT may then be cut off from the right,\n"
        "                 and those given replace the preset's texts, in this order\n"
        "  --raw          the answer's bytes unchanged after \"Antwort : \" (no escapes)\n"
        "  --json         one JSON object per exchange, on one line, instead of the lines:\n"
        "                 host, port (as given), address, sent, outcome (\"answer\", \"no-answer\",\n"
        "                 \"failure\"), answer and answer_hex, error {number, text}, timeout_ms,\n"
        "                 rtt_ms; with --batch also line\n"
        "  --batch FILE   many exchanges, one per line of FILE (- for standard input): the\n"
        "                 arguments as on the command line, split into words as a shell does\n"
        "                 (quotes, backslashes); --port, --timeout and --preset may stand on a\n"
        "                 line, and those of the command line are the defaults of every line.\n"
        "                 Empty lines and lines beginning with # are skipped. Every line is\n"
        "                 checked before anything is sent. Results come in the file's order;\n"
        "                 failures go to standard error as \"line N: ...\"\n"
        "  --parallel N   with --batch: at most N exchanges at once (default 32; 1 runs them\n"
        "                 one after another), each from its own endpoint with its own deadline\n"
        "  --help         this text\n"
        "  --version      the version\n"
        "\n"
        "Put -- before the fields when one of them begins with \"-\".\n"
        "\n"
        "Exit status: 0 an answer came (with --batch: to every exchange), 2 no answer within the\n"
        "timeout (to at least one, and none failed), 1 a failure (its message on standard error)\n"
        "or output that could not be written, 64 bad usage (nothing is sent).\n"
        "\n"
        "Examples:\n"
        "  udpcmd --timeout 2000 192.168.178.26 3 32 900 090\n"
        "  udpcmd --preset \"Modul.Klima 02\"                    # 332900090 to 192.168.178.22:8090\n"
        "  udpcmd --preset \"Modul.Klima 02\" 192.168.178.22 2   # 232900090: Set (2), not Get (3)\n"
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
