#include "udpmodule/options.h"

#include <QSet>

#include <algorithm>

namespace udpmodule {

namespace {

bool takesValue(QStringView name)
{
    return name == u"listen" || name == u"answer" || name == u"rules" || name == u"seed";
}

bool isFlag(QStringView name)
{
    return name == u"json" || name == u"help" || name == u"version";
}

void store(Options &options, QStringView name, const QString &value)
{
    if (name == u"listen") options.listen << value;
    else if (name == u"answer") options.answer = value;
    else if (name == u"rules") options.rules = value;
    else if (name == u"seed") options.seed = value;
    else if (name == u"json") options.json = true;
    else if (name == u"help") options.help = true;
    else if (name == u"version") options.version = true;
}

// The rule of a module without a rules file: every datagram answered at once, with itself or
// with --answer's text.
Rule commandLineRule(const std::optional<QString> &answer)
{
    QString error;
    std::optional<Rule> rule = parseRule({QStringLiteral("match"), QStringLiteral("*")}, 0, &error);
    rule->source = QStringLiteral("echo");
    if (answer) {
        rule->answer = Template::parse(*answer, &error);
        if (!rule->answer)
            throw UsageError{QStringLiteral("--answer: ") + error};
        if (const QStringList keys = rule->answer->keys(); !keys.isEmpty())
            throw UsageError{QStringLiteral("--answer: {%1}: nothing is stored without a rules file (store KEY=TEXT)").arg(keys.first())};
        rule->source = QStringLiteral("--answer");
    }
    return *rule;
}

} // namespace

Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (word == u"-h") {
            options.help = true;
            continue;
        }
        if (!word.startsWith(u"--"))
            throw UsageError{QStringLiteral("\"%1\" is no option (udpmodule takes no other arguments)").arg(word)};
        const QStringView body = QStringView(word).mid(2);
        const qsizetype equals = body.indexOf(u'=');
        const QStringView name = equals < 0 ? body : body.left(equals);
        if (isFlag(name)) {
            if (equals >= 0)
                throw UsageError{QStringLiteral("--%1 takes no value").arg(name)};
            store(options, name, QString());
        } else if (!takesValue(name)) {
            throw UsageError{QStringLiteral("unknown option --%1").arg(name)};
        } else if (equals >= 0) {
            store(options, name, body.mid(equals + 1).toString());
        } else if (i + 1 < arguments.size()) {
            store(options, name, arguments[++i]);
        } else {
            throw UsageError{QStringLiteral("--%1 wants a value").arg(name)};
        }
    }
    if (options.answer && options.rules)
        throw UsageError{QStringLiteral("--answer and --rules exclude each other (in the file: match * answer TEXT)")};
    return options;
}

Plan makePlan(const Options &options, const std::optional<QByteArray> &rulesContent,
              QList<Fault> *faults)
{
    Plan plan;
    if (options.seed) {
        bool ok = false;
        const quint64 seed = options.seed->toULongLong(&ok);
        if (!ok || options.seed->isEmpty() || !std::all_of(options.seed->cbegin(), options.seed->cend(), [](QChar c) { return c.isDigit(); }))
            throw UsageError{QStringLiteral("--seed wants a number from 0 to 18446744073709551615, not \"%1\"").arg(*options.seed)};
        plan.seed = seed;
    }

    QList<ListenAddress> listens;
    for (const QString &text : options.listen) {
        QString error;
        const std::optional<ListenAddress> listen = parseListenAddress(text, &error);
        if (!listen)
            throw UsageError{QStringLiteral("--listen: ") + error};
        if (listen->port != 0 && listens.contains(*listen))
            throw UsageError{QStringLiteral("--listen %1 twice").arg(text)};
        listens << *listen;
    }

    if (!rulesContent) {
        const Rule rule = commandLineRule(options.answer);
        if (listens.isEmpty())
            listens << kDefaultListen;
        for (const ListenAddress &listen : std::as_const(listens))
            plan.modules.append({listen, {rule}, 0});
        return plan;
    }

    const RulesFile file = parseRulesFile(*rulesContent);
    *faults = file.faults;

    // The file's modules in its order, each once, then the command line's others.
    QList<bool> named(file.modules.size(), false);
    QList<ListenAddress> others;
    for (const ListenAddress &listen : std::as_const(listens)) {
        bool found = false;
        for (qsizetype i = 0; i < file.modules.size(); ++i) {
            if (file.modules[i].listen == listen && !named[i]) {
                named[i] = true;
                found = true;
                break;
            }
        }
        if (!found)
            others << listen;
    }
    if (listens.isEmpty() && file.modules.isEmpty())
        others << kDefaultListen;

    for (qsizetype i = 0; i < file.modules.size(); ++i) {
        const ModuleRules &module = file.modules[i];
        if (!isLoopback(module.listen.address) && !named[i]) {
            faults->append({module.line, QStringLiteral("%1 could be reached from the network: a module "
                                                        "listens there only when --listen %1 names it too")
                                             .arg(addressText(module.listen))});
        }
        plan.modules.append({module.listen, module.rules, module.line});
    }
    if (file.firstRuleLine > 0 && others.isEmpty()) {
        faults->append({file.firstRuleLine, QStringLiteral("a rule before the first listen line, and no module "
                                                           "for it: no --listen besides those of the file's modules")});
    }
    for (const ListenAddress &listen : std::as_const(others))
        plan.modules.append({listen, file.rules, 0});

    std::stable_sort(faults->begin(), faults->end(),
                     [](const Fault &a, const Fault &b) { return a.line < b.line; });
    if (!faults->isEmpty())
        plan.modules.clear();
    return plan;
}

QString usageLine()
{
    return QStringLiteral("udpmodule [--listen ADDR:PORT]... [--answer TEXT | --rules FILE] [--json] [--seed N]");
}

QString helpText()
{
    return QStringLiteral(
        "Usage: udpmodule [--listen ADDR:PORT]... [--answer TEXT | --rules FILE] [--json] [--seed N]\n"
        "\n"
        "Plays controller modules for the console and udpcmd to talk to, and prints a line for\n"
        "each datagram that comes and what was done with it. Without options it listens on\n"
        "127.0.0.1:8090 and answers every datagram, to its sender, with the datagram itself.\n"
        "Datagrams and answers are Windows-1252 text, as the console's. SIGINT (Ctrl+C) or\n"
        "SIGTERM ends it with a summary on standard error.\n"
        "\n"
        "  --listen ADDR:PORT  a module on this address and port (again for more modules; port 0:\n"
        "                      a free port, named on standard error). An address outside\n"
        "                      127.0.0.0/8, such as 0.0.0.0, can be reached from the network:\n"
        "                      udpmodule listens there only when --listen names it, says so,\n"
        "                      and sends at most 64 KiB a second to one address from there\n"
        "  --answer TEXT       answer every datagram with TEXT ({0}: the datagram)\n"
        "  --rules FILE        what to answer to which datagram, one rule a line (below)\n"
        "  --json              one JSON object a line in place of the text lines\n"
        "  --seed N            the seed of drop and delay MIN-MAX, to repeat a run's chances\n"
        "  --help, --version\n"
        "\n"
        "A rules file (words split as a shell does; # comments; the first match wins; no rule\n"
        "matching: no answer):\n"
        "  listen 127.0.0.1:8091             a module; the rules below it are its own (rules\n"
        "                                    above the first listen line: --listen's modules)\n"
        "  match PATTERN ACTIONS...          PATTERN: a glob (* and ?) on the whole datagram,\n"
        "                                    or re:REGEX, an extended regular expression\n"
        "  ACTIONS: answer TEXT, hex BYTES, size N, delay MS, delay MIN-MAX, drop PERCENT,\n"
        "           skip N, silent, repeat N, from-port N, store KEY=TEXT\n"
        "  TEXT may hold {0} (the datagram), {1}... (the expression's groups), {KEY} (a stored\n"
        "  value); {{ is a {. Without answer or hex the answer is the datagram itself.\n"
        "\n"
        "Example (modules.rules):\n"
        "  listen 127.0.0.1:8090\n"
        "  match 2329* store wert={0} answer OK      # a set: remember it\n"
        "  match 3329* answer {wert}                 # a get: what was set\n"
        "  match 're:^3(..)(...)...$' delay 200-900 answer 'G{1} M{2}'\n"
        "  listen 127.0.0.1:8091\n"
        "  match * drop 30 repeat 2\n"
        "\n"
        "  udpmodule --rules modules.rules --seed 7\n"
        "  udpcmd --port 8090 127.0.0.1 2 32 900 123   # then: udpcmd ... 3 32 900 000\n"
        "\n"
        "Exit status: 0 after SIGINT or SIGTERM, 1 an address that cannot be listened on (the\n"
        "socket error on standard error) or output that could not be written, 64 bad usage or\n"
        "a fault in the rules file (FILE:LINE: what; nothing listens then).\n"
        "See udpmodule(1) for every action.\n");
}

} // namespace udpmodule
