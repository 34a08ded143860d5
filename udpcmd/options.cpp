/*
 * Turns the words of a command line or of a batch line into checked settings. parseOptions() sorts
 * the words into an Options, keeping most values as text; exchangeSettings() then lays a line's
 * options over the defaults and builds the request, while pollingFrom() and parallelFrom() read
 * the options that hold for the whole run. Bad input leaves as a UsageError whose text is meant
 * for the user. Numbers are therefore checked only when one of the later three is called, whereas
 * parseOptions() compiles the two patterns at once.
 */
#include "udpcmd/options.h"

#include "udpcmd/targetoptions.h"

#include "core/errors.h"
#include "core/savefile.h"
#include "core/text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

#include <algorithm>

namespace udpcmd {

namespace {

// The options a batch line may carry; every other one belongs on the command line.
bool perExchange(const QString &name)
{
    // Asked only for batch lines that reached the parser. An option added here also has to be read
    // from given in exchangeSettings(), or a line's value would be accepted and then ignored.
    return name == u"port" || name == u"timeout" || name == u"preset" || name == u"retries"
        || name == u"read" || name == u"expect";
}

QCommandLineParser &parser()
{
    // Built on the first call and kept for the life of the process, so that a batch does not
    // register the options again for each line. There is one parser for all calls: each parse()
    // replaces the results of the one before, so they must be read out before the next, and two
    // threads cannot parse at the same time. An option registered here has to be picked up in the
    // loop of parseOptions() too, since a name that loop does not know is passed over in silence.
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
        value("retries", "N");
        value("gap", "MS");
        value("interval", "SECONDS");
        value("count", "N");
        value("prom", "FILE");
        value("prom-label", "batch=NAME");
        value("read", "PATTERN");
        value("expect", "PATTERN");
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
    // Single letters get one dash and longer names two, so "h" shows as "-h" and "prom" as
    // "--prom".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The parser names an unknown option by its letters; the user is shown the word they typed.
QString unknownOption(const QStringList &arguments, const QString &name)
{
    for (const QString &word : arguments) {
        if (word == u"--")
            break;
        // Compared whole or up to the "=": for the name "foo", --foo and --foo=1 match, but
        // --foobar does not.
        const QString longForm = QStringLiteral("--") + name;
        if (word == longForm || word.startsWith(longForm + u'='))
            return QStringLiteral("unknown option --%1").arg(name);
        // With compacted short options the parser reads -90 as the letters 9 and 0, and the first
        // unknown name is "9". Looking for the word that contains it brings back "-90" as typed,
        // with the hint that lets it through as a field.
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
    // Cuts out what stands between the opening words and the next quote: "Missing value after
    // '--port'." yields "--port", and the user reads "--port wants a value". A text that starts
    // otherwise, or has no closing quote, gives nullopt and is in the end returned as the parser
    // wrote it.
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
    // Text that tryTextToInteger() rejects and a number below minimum both end in nullopt; the
    // caller words the message, as it knows the option.
    const std::optional<qint32> n = core::tryTextToInteger(text);
    if (n && *n >= minimum)
        return n;
    return std::nullopt;
}

// Keeps the sum in secondsFrom() within 64 bits: at the limit it is 10^18 plus at most 999,999,999
// ns, against a maximum of about 9.2 * 10^18.
constexpr qint64 kMaxIntervalSeconds = 1000000000;

// Seconds as decimal digits with an optional fraction of up to nine digits ("0.2", "60"), above
// 0, in nanoseconds. Read exactly, not as a float: 0.1 is 100,000,000 ns, not about that.
std::optional<qint64> secondsFrom(const QString &text)
{
    // Splits at the first point; a second one lands in fraction and fails the digit test. "5." and
    // ".5" both pass, as an empty part counts as 0, but "." alone does not.
    const qsizetype point = text.indexOf(u'.');
    const QString whole = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    const auto digits = [](const QString &t) {
        // Only ASCII 0 to 9: QChar::isDigit() would let the digits of other scripts through. An
        // empty text passes, which is why the case of both parts empty is tested separately.
        return std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    if ((whole.isEmpty() && fraction.isEmpty()) || !digits(whole) || !digits(fraction)
        || fraction.size() > 9 || whole.size() > 10)
        return std::nullopt;
    const qint64 seconds = whole.isEmpty() ? 0 : whole.toLongLong();
    // Padded on the right to nine digits, which makes the number nanoseconds: "2" becomes
    // 200000000 and "05" becomes 050000000, or 50 ms. With at most 10 digits before the point and
    // 9 after it, neither conversion can overflow.
    const qint64 ns = fraction.isEmpty() ? 0 : fraction.leftJustified(9, u'0').toLongLong();
    if (seconds > kMaxIntervalSeconds || (seconds == 0 && ns == 0))
        return std::nullopt;
    return seconds * 1000000000 + ns;
}

// --read or --expect, compiled. Throws UsageError.
core::AnswerPattern answerPattern(const QString &option, const QString &text, core::PatternUse use)
{
    // Filled by the compile call and read only after that has failed. A missing group has a
    // message of its own, since the expression may be valid apart from that; the other failures
    // are reported with their reason and their position in the pattern.
    core::PatternProblem problem;
    if (std::optional<core::AnswerPattern> pattern = core::compileAnswerPattern(text, use, &problem))
        return *pattern;
    if (problem.kind == core::PatternProblem::Kind::NoGroup) {
        throw UsageError{QStringLiteral("--%1 wants a pattern with a group ( ) for the value, "
                                        "not \"%2\"")
                             .arg(option, text)};
    }
    throw UsageError{QStringLiteral("--%1 \"%2\" is no regular expression: %3 at character %4")
                         .arg(option, text, problem.reason)
                         .arg(problem.offset)};
}

// In the order of texts in checkWindows1252(), which indexes this array with its own loop counter;
// a field added to one belongs in the other at the same place.
const char *const kFieldNames[] = {"BEFEHL", "GRUPPE", "MODUL", "WERT"};

// A field goes out in Windows-1252; a character it cannot hold would go as "?". (The message
// is made safe to show where it is shown.)
void checkWindows1252(const core::CommandFields &fields)
{
    const QString *const texts[] = {&fields.command, &fields.group, &fields.module, &fields.value};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::optional<char32_t> c = core::firstCharacterOutsideWindows1252(*texts[i]);
        if (!c)
            continue;
        // A QChar holds 16 bits, so a character from U+10000 up has to be built as a surrogate
        // pair by fromUcs4().
        const QString character = *c < 0x10000 ? QString(QChar(char16_t(*c)))
                                                : QString::fromUcs4(&*c, 1);
        // The code point is shown with at least four hex digits: a capital omega, 0x3A9, appears
        // as U+03A9.
        throw UsageError{QStringLiteral("%1 \"%2\" holds %3 (U+%4), which Windows-1252, the "
                                        "datagram's character set, cannot hold")
                             .arg(QLatin1String(kFieldNames[i]), *texts[i], character,
                                  QString::number(uint(*c), 16).toUpper().rightJustified(4, u'0'))};
    }
}

// A batch line's options read without the parser, where they are the plain forms of the four
// a line may carry: --port, --timeout, --retries or --preset, as "--name VALUE" (a VALUE that
// does not begin with "-") or "--name=VALUE", and "--". Anything else is the parser's, with its
// checks and its texts. (The parser costs about 6,000 instructions a line, more than the rest of
// a line's check; a batch of a million lines is checked before anything is sent.)
std::optional<Options> plainBatchLine(const QStringList &arguments)
{
    // Returning nullopt drops whatever was gathered here, and the caller has the parser read the
    // whole line afresh. Giving up halfway therefore costs only time, and a form this loop does
    // not fully understand has to end that way.
    Options options;
    options.positionals.reserve(arguments.size());
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        // An empty word and a lone "-" are fields, not options; the size test also keeps word[0]
        // and word[1] within the word.
        if (word.size() < 2 || word[0] != u'-') {
            options.positionals << word;
            continue;
        }
        if (word == u"--") {
            options.positionals << arguments.sliced(i + 1);
            break;
        }
        // A word with a single dash is left to the parser, whose failure leads to the hint for a
        // field such as -90.
        if (word[1] != u'-')
            return std::nullopt;
        const qsizetype equals = word.indexOf(u'=');
        // The name without its two dashes and without "=VALUE": for --port=8090 equals is 6, so 4
        // characters are taken from index 2, "port". Without a "=" the rest of the word is the
        // name.
        const QStringView name = QStringView(word).sliced(2, (equals < 0 ? word.size() : equals) - 2);
        std::optional<QString> *const value = name == u"port" ? &options.port
            : name == u"timeout"                                ? &options.timeout
            : name == u"retries"                                ? &options.retries
            : name == u"preset"                                 ? &options.preset
                                                                : nullptr;
        // This also sends on --read and --expect, which a line may carry but whose patterns must
        // be compiled, and the run-wide options, which parseOptions() then refuses.
        if (!value)
            return std::nullopt;
        if (equals >= 0) {
            *value = word.sliced(equals + 1);  // the last one given counts, as with the parser
        } else {
            // A missing next word, or one with a dash, is for the parser to settle. Otherwise ++i
            // steps over the value, which would else be counted as a field as well.
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(u'-'))
                return std::nullopt;
            *value = arguments[++i];
        }
    }
    return options;
}

} // namespace

// Throws UsageError for an unknown option, a missing or unwanted value, a pattern that does not
// compile, and a run-wide option on a batch line. Three ways lead to the result, the cheapest
// first: no option at all, the plain batch forms, the full parser. The first two have to give what
// the parser would give for the same words, as the caller cannot tell which one was taken.
Options parseOptions(const QStringList &arguments, Scope scope)
{
    Options options;
    // Most batch lines hold the five fields alone: no option, nothing for the parser to do.
    if (std::none_of(arguments.cbegin(), arguments.cend(),
                     [](const QString &word) { return word.size() > 1 && word.startsWith(u'-'); })) {
        // targetSource keeps its default on this path, for the command line too: without a word
        // that begins with "-" there is neither a --preset nor a --targets.
        options.positionals = arguments;
        return options;
    }
    // Many others a --port or a --preset before them.
    if (scope == Scope::BatchLine) {
        // For batch lines only: a command line may hold run-wide options and still needs its
        // targetSource set at the end.
        if (std::optional<Options> plain = plainBatchLine(arguments))
            return std::move(*plain);
    }
    QCommandLineParser &p = parser();
    // The parser skips the first word, a program's name.
    QStringList words;
    words.reserve(arguments.size() + 1);
    words << QStringLiteral("udpcmd") << arguments;
    if (!p.parse(words)) {
        // Unknown names are looked at first, and only the first of them is reported; errorText()
        // is then left for values that are missing or not wanted.
        const QStringList unknown = p.unknownOptionNames();
        if (!unknown.isEmpty())
            throw UsageError{unknownOption(arguments, unknown.first())};
        throw UsageError{valueProblem(p.errorText())};
    }
    // The options found, as they were written (-h or help), each time it was given.
    for (const QString &name : p.optionNames()) {
        // optionNames() holds a name once per occurrence, so an option given twice passes here
        // twice; value() returns the last value both times, and the second pass stores the same
        // again.
        if (scope == Scope::BatchLine && !perExchange(name)) {
            throw UsageError{QStringLiteral("%1 belongs on the command line, not on a batch line")
                                 .arg(shownOption(name))};
        }
        if (name == u"port") options.port = p.value(name);  // the last one given counts
        else if (name == u"timeout") options.timeout = p.value(name);
        else if (name == u"preset") options.preset = p.value(name);
        else if (name == u"batch") options.batch = p.value(name);
        else if (name == u"parallel") options.parallel = p.value(name);
        else if (name == u"retries") options.retries = p.value(name);
        else if (name == u"gap") options.gap = p.value(name);
        else if (name == u"interval") options.interval = p.value(name);
        else if (name == u"count") options.count = p.value(name);
        else if (name == u"prom") options.prom = p.value(name);
        else if (name == u"prom-label") options.promLabel = p.value(name);
        else if (name == u"read") options.read = answerPattern(name, p.value(name), core::PatternUse::Value);
        else if (name == u"expect") options.expect = answerPattern(name, p.value(name), core::PatternUse::Match);
        else if (name == u"json") options.json = true;
        else if (name == u"raw") options.raw = true;
        else if (name == u"h" || name == u"help") options.help = true;
        else if (name == u"version") options.version = true;
        else if (name == u"targets") options.targets = p.value(name);
        else if (name == u"list-targets") options.listTargets = true;
    }
    options.positionals = p.positionalArguments();
    // Needs the finished options, so it comes after the loop. A batch line sets none of its own;
    // exchangeSettings() passes both the defaults and the line's options on to
    // applyPresetOption().
    if (scope == Scope::CommandLine)
        options.targetSource = targetSourceFor(options);
    return options;
}

// An option is taken from given, else from defaults, else the built-in value stays. The order of
// the steps matters, as later ones overwrite earlier ones: default request, preset, port, then the
// words given as fields. Throws UsageError at the first fault and sends nothing itself, so a whole
// batch can be checked before its first datagram.
ExchangeSettings exchangeSettings(const Options &defaults, const Options &given)
{
    ExchangeSettings settings;
    core::ExchangeRequest &request = settings.request;
    request = core::defaultRequest();
    if (const std::optional<QString> timeout = given.timeout ? given.timeout : defaults.timeout) {
        const std::optional<qint32> ms = numberFrom(*timeout, 0);
        if (!ms)
            throw UsageError{QStringLiteral("--timeout wants milliseconds from 0 up, not \"%1\"").arg(*timeout)};
        settings.timeoutMs = *ms;
    }
    if (const std::optional<QString> retries = given.retries ? given.retries : defaults.retries) {
        const std::optional<qint32> n = numberFrom(*retries, 0);
        if (!n)
            throw UsageError{QStringLiteral("--retries wants a number from 0 up, not \"%1\"").arg(*retries)};
        settings.retries = *n;
    }

    const QStringList &words = given.positionals;
    // A preset supplies what the words leave out, so 0 to 5 words will do; without one exactly 5
    // are needed. Both branches thus hold words.size() to 5 at most, which the loop over targets
    // below relies on to stay inside its array.
    if (const std::optional<QString> preset = given.preset ? given.preset : defaults.preset) {
        settings.name = *preset;
        if (words.size() > 5)
            throw UsageError{QStringLiteral("at most HOST BEFEHL GRUPPE MODUL WERT after a preset")};
        // The last argument tells whether a HOST was given, as the first word is the HOST; an
        // entry that names no host of its own depends on it.
        settings.answer = applyPresetOption(request, defaults, given, *preset, !words.isEmpty());
    } else if (words.size() != 5) {
        throw UsageError{QStringLiteral("HOST BEFEHL GRUPPE MODUL WERT wanted, %1 given").arg(words.size())};
    }
    // After the preset: a port given as an option replaces the entry's, as HOST and the fields
    // given replace its texts.
    if (const std::optional<QString> port = given.port ? given.port : defaults.port)
        request.port = *port;
    const std::optional<core::AnswerPattern> &read = given.read ? given.read : defaults.read;
    const std::optional<core::AnswerPattern> &expect = given.expect ? given.expect : defaults.expect;
    if (read || expect) {
        // A copy, because the preset's rule is held through a pointer to const. Each part is
        // replaced on its own: with --read alone the preset's expect stays, and so does the rest
        // of the rule.
        core::AnswerRule rule = settings.answer ? *settings.answer : core::AnswerRule();
        if (read)
            rule.read = read;
        if (expect)
            rule.expect = expect;
        settings.answer = std::make_shared<const core::AnswerRule>(std::move(rule));
    }
    // In the order of the words as typed. Only as many are overwritten as were given: after a
    // preset, a HOST and "2" replace the host and the command, while group, module and value keep
    // the preset's texts.
    QString *const targets[] = {&request.host, &request.fields.command, &request.fields.group,
                                &request.fields.module, &request.fields.value};
    for (qsizetype i = 0; i < words.size(); ++i)
        *targets[i] = words[i];
    // Comes last so that it sees the texts that will go out, those from the preset as well as
    // those from the words.
    checkWindows1252(request.fields);
    return settings;
}

// Checks the options that hold for the whole run; one that is not given leaves the default of
// Polling. Options that mean something only beside another are refused without it: --count without
// --interval, --prom-label without --prom.
Polling pollingFrom(const Options &options)
{
    Polling polling;
    if (options.gap) {
        const std::optional<qint32> ms = numberFrom(*options.gap, 0);
        if (!ms)
            throw UsageError{QStringLiteral("--gap wants milliseconds from 0 up, not \"%1\"").arg(*options.gap)};
        polling.gapMs = *ms;
    }
    if (options.interval) {
        const std::optional<qint64> ns = secondsFrom(*options.interval);
        if (!ns) {
            throw UsageError{QStringLiteral("--interval wants seconds above 0 (such as 0.5 or 60, "
                                            "at most nine decimals), not \"%1\"")
                                 .arg(*options.interval)};
        }
        polling.intervalNs = *ns;
    }
    if (options.count) {
        if (!options.interval)
            throw UsageError{QStringLiteral("--count counts the rounds of --interval")};
        const std::optional<qint32> n = numberFrom(*options.count, 1);
        if (!n)
            throw UsageError{QStringLiteral("--count wants a number from 1 up, not \"%1\"").arg(*options.count)};
        polling.count = *n;
    }
    if (options.prom) {
        if (options.prom->isEmpty())
            throw UsageError{QStringLiteral("--prom wants a file name")};
        // Refused before anything is sent: the file is replaced by renaming, which would turn a
        // FIFO or a device (/dev/null) into a file.
        if (core::isNonRegularFile(*options.prom))
            throw UsageError{QStringLiteral("--prom %1: not a regular file").arg(*options.prom)};
        polling.prom = *options.prom;
    }
    if (options.promLabel) {
        if (!options.prom)
            throw UsageError{QStringLiteral("--prom-label labels the series of --prom FILE")};
        static const QString kKey = QStringLiteral("batch=");
        // The size test catches "batch=" with nothing after it, which startsWith() lets through.
        if (!options.promLabel->startsWith(kKey) || options.promLabel->size() == kKey.size()) {
            throw UsageError{QStringLiteral("--prom-label wants batch=NAME (NAME not empty), "
                                            "not \"%1\"").arg(*options.promLabel)};
        }
        // Cuts off only the leading key, so a name may itself hold a "=": batch=a=b labels the
        // series a=b.
        polling.promBatch = options.promLabel->mid(kKey.size());
    } else if (options.prom) {
        // Two instances of one unit write two files with the same series; the file they come
        // from tells them apart, and so do the files the collector reads them from.
        if (options.batch && *options.batch != u"-")
            polling.promBatch = QFileInfo(*options.batch).completeBaseName();
        // completeBaseName() drops the folder and only the last extension: poll.day.txt gives
        // poll.day. Without a batch, or with one from standard input, the label is still empty
        // here, and the name of the --prom file takes over.
        if (polling.promBatch.isEmpty())
            polling.promBatch = QFileInfo(*options.prom).completeBaseName();
        // A file called just .prom has an empty base name; the fixed word keeps the label from
        // being empty.
        if (polling.promBatch.isEmpty())
            polling.promBatch = QStringLiteral("udpcmd");
    }
    return polling;
}

// Refuses 0, with which no exchange could ever start. No upper limit is set here beyond that of a
// 32-bit number.
int parallelFrom(const Options &options)
{
    if (!options.parallel)
        return kDefaultParallel;
    const std::optional<qint32> n = numberFrom(*options.parallel, 1);
    if (!n)
        throw UsageError{QStringLiteral("--parallel wants a number from 1 up, not \"%1\"").arg(*options.parallel)};
    return *n;
}

// Shows the form for one exchange only; --batch and --list-targets appear in helpText() alone. A
// new option has to be added to both by hand.
QString usageLine()
{
    return QStringLiteral("udpcmd [--port N] [--timeout MS] [--retries N] [--preset NAME] [--read PATTERN] "
                          "[--expect PATTERN] [--json|--raw] [--prom FILE [--prom-label batch=NAME]] "
                          "[--interval SECONDS [--count N]] HOST BEFEHL GRUPPE MODUL WERT");
}

// Defaults such as 8090, 10000 and 32 stand here as plain text, so a change of the constants in
// the code does not reach them; the exit statuses are written out in the same way. Backslashes
// meant for the reader are doubled in the source, and each piece carries its own \n, without which
// two lines would run together.
QString helpText()
{
    return QStringLiteral(
        "Usage: udpcmd [--port N] [--timeout MS] [--retries N] [--preset NAME] [--read PATTERN]\n"
        "              [--expect PATTERN] [--json|--raw] [--prom FILE [--prom-label batch=NAME]]\n"
        "              [--interval SECONDS [--count N]] HOST BEFEHL GRUPPE MODUL WERT\n"
        "              HOST BEFEHL GRUPPE MODUL WERT\n"
        "       udpcmd [the same options] --batch FILE [--parallel N] [--gap MS]\n"
        "       udpcmd [--targets FILE] --list-targets [--json]\n"
        "\n"
        "Sends one command to a controller module and waits for its answer, as the console's\n"
        "\"Send Message\" does: BEFEHL GRUPPE MODUL WERT are joined without separator into one UDP\n"
        "datagram (Windows-1252) to HOST, port N; only an answer from HOST's address counts.\n"
        "Prints the send line, then the answer line or the no-answer line. Control characters of\n"
        "an answer are written as escapes (\\x1B, \\r, \\n, ...; a backslash as \\\\), so one answer\n"
        "is always one line. A field with a character that Windows-1252 cannot hold (a Greek omega, say)\n"
        "is bad usage, where the console's window would send \"?\".\n"
        "\n"
        "  --port N       target port, read like the console's port field (default 8090)\n"
        "  --timeout MS   how long to wait for the answer to each try, in milliseconds\n"
        "                 (default 10000)\n"
        "  --retries N    when a try's timeout passes with no answer, the same datagram again\n"
        "                 from the same endpoint, up to N more times (default 0); an answer to\n"
        "                 an earlier try still counts; a send line for each try\n"
        "  --preset NAME  an entry of the targets file, the console's target list: HOST, the\n"
        "                 port and the fields come from its keys Ziel, Port, Befehl, Gruppe,\n"
        "                 Modul, Wert (what it leaves out: port 8090, BEFEHL 3, GRUPPE 32,\n"
        "                 MODUL 900, WERT 090). Without a file: \"Modul.Station 01\" or\n"
        "                 \"Modul.Klima 02\". HOST BEFEHL GRUPPE MODUL WERT may then be cut off\n"
        "                 from the right, and those given replace the entry's texts, in this\n"
        "                 order, as --port replaces its port; an entry without Ziel wants HOST.\n"
        "                 Its Lesen and Erwartet judge the answer, as --read and --expect do\n"
        "  --read PATTERN the answer must match PATTERN, a regular expression (as udpmodule's\n"
        "                 re:) with a group whose text is a decimal number (. or , as the mark):\n"
        "                 the value, times the preset's Faktor; in place of the preset's Lesen\n"
        "  --expect PATTERN  the answer must match PATTERN; in place of the preset's Erwartet.\n"
        "                 Either is matched against the answer as the console shows it, one line\n"
        "                 end at its end left off; an answer that does not match (or whose group\n"
        "                 is no number) is \"unexpected\": the same answer line, exit status 3, and\n"
        "                 no further try for it\n"
        "  --targets FILE the targets file to read, in place of the one in use:\n"
        "                 $XDG_CONFIG_HOME/udpconsole/targets.conf (~/.config/...), else the\n"
        "                 first udpconsole/targets.conf in $XDG_CONFIG_DIRS (/etc/xdg). A file\n"
        "                 with a fault is not used: its faults are shown as PATH:LINE: what is\n"
        "                 wrong, and a run that needs it is bad usage (64)\n"
        "  --list-targets the entries --preset takes, one a line with what each sets (with\n"
        "                 --json one object each: name and the keys it sets); sends nothing\n"
        "  --raw          the answer's bytes unchanged after \"Antwort : \" (no escapes)\n"
        "  --json         one JSON object per exchange, on one line, instead of the lines:\n"
        "                 host, port (as given), address, name (the preset's), sent, time (of\n"
        "                 the first send, UTC), outcome (\"answer\", \"unexpected\", \"no-answer\",\n"
        "                 \"failure\"), answer and answer_hex, value (the value read, a number)\n"
        "                 and unit (the preset's Einheit), error {number, text}, timeout_ms,\n"
        "                 attempts, rtt_ms (from the last send before the answer); with\n"
        "                 --interval first round, with --batch line\n"
        "  --prom FILE    after the run, and after each round, its results for the Prometheus\n"
        "                 node exporter's textfile collector: udpcmd_up, udpcmd_rtt_seconds,\n"
        "                 udpcmd_attempts by host, port, sent and name, udpcmd_value (a value\n"
        "                 read) and udpcmd_expected (1/0, where a pattern judges the answer),\n"
        "                 and udpcmd_last_run_timestamp_seconds; every series labelled batch: the\n"
        "                 --batch file's name without folder and extension (else FILE's);\n"
        "                 FILE is replaced whole (a file beside it, then renamed)\n"
        "  --prom-label batch=NAME  NAME as the batch label of --prom's series\n"
        "  --interval SECONDS  the exchange, or the whole batch, again every SECONDS (0.5, 60)\n"
        "                 on a fixed schedule, until --count N rounds or a signal; each result\n"
        "                 as it comes; the exit status is the last round's\n"
        "  --count N      with --interval: N rounds at most\n"
        "  --batch FILE   many exchanges, one per line of FILE (- for standard input): the\n"
        "                 arguments as on the command line, split into words as a shell does\n"
        "                 (quotes, backslashes); --port, --timeout, --retries, --preset, --read\n"
        "                 and --expect may stand on a line, and those of the command line are the\n"
        "                 defaults of every line. Empty lines and lines beginning with # are\n"
        "                 skipped; a line holds at most 64 KiB. Every line is checked before\n"
        "                 anything is sent.\n"
        "                 A target (address and port) has one exchange at a time, its lines in\n"
        "                 the file's order. Results come in the file's order; failures go to\n"
        "                 standard error as \"line N: ...\". SIGINT, SIGTERM, SIGHUP: nothing new\n"
        "                 is sent, every result so far is written, then udpcmd ends by the signal\n"
        "  --parallel N   with --batch: at most N exchanges at once (default 32; 1 runs them\n"
        "                 one after another), each from its own endpoint with its own deadline\n"
        "  --gap MS       with --batch: the least time from the end of an exchange with a target\n"
        "                 to the next datagram to it (default 0)\n"
        "  -h, --help     this text\n"
        "  --version      the version\n"
        "\n"
        "Put -- before the fields when one of them begins with \"-\".\n"
        "\n"
        "Exit status: 0 an answer came (with --batch: to every exchange), 2 no answer within the\n"
        "timeout, 3 an answer came but not the expected one, 1 a failure (its message on standard\n"
        "error) or output that could not be written (a batch then stops, as when its reader has\n"
        "gone), 64 bad usage (nothing is sent); with --batch the worst of its lines: 64, then 1,\n"
        "3, 2, 0; with --interval the last round's; stopped by a signal, udpcmd ends by it (128 +\n"
        "its number in a shell).\n"
        "\n"
        "Examples:\n"
        "  udpcmd --timeout 2000 192.168.178.26 3 32 900 090\n"
        "  udpcmd --preset \"Modul.Klima 02\"                    # 332900090 to 192.168.178.22:8090\n"
        "  udpcmd --preset \"Modul.Klima 02\" 192.168.178.22 2   # 232900090: Set (2), not Get (3)\n"
        "  udpcmd --preset \"Wärmepumpe Keller\"                 # [Wärmepumpe Keller] of targets.conf\n"
        "  udpcmd --list-targets                               # the entries --preset takes\n"
        "  udpcmd --timeout 1000 --retries 4 192.168.178.26 3 32 900 090   # over Wi-Fi\n"
        "  udpcmd --json --read '^OK (-?[0-9.,]+)$' 127.0.0.1 3 32 900 090  # \"value\":21.5\n"
        "  udpcmd --json --timeout 2000 192.168.178.26 3 32 900 090\n"
        "    {\"host\":\"192.168.178.26\",\"port\":\"8090\",\"address\":\"192.168.178.26\",\"name\":null,\n"
        "     \"sent\":\"332900090\",\"time\":\"2026-12-22T10:15:00.123Z\",\"outcome\":\"answer\",\n"
        "     \"answer\":\"332900090\",\"answer_hex\":\"333332393030303930\",\"error\":null,\n"
        "     \"timeout_ms\":2000,\"attempts\":1,\"rtt_ms\":1.042}\n"
        "\n"
        "A batch file (modules.txt):\n"
        "  # the heat pump, then two more modules with other values\n"
        "  192.168.178.35 3 32 900 090\n"
        "  --timeout 3000 192.168.178.22 3 32 901 '090'\n"
        "  --preset \"Modul.Station 01\" 192.168.178.26 2\n"
        "\n"
        "  udpcmd --timeout 2000 --json --batch modules.txt > poll.jsonl\n"
        "\n"
        "Polling every minute, with the metrics for the node exporter (the package's examples\n"
        "hold systemd units that do the same with a timer):\n"
        "  udpcmd --json --retries 2 --interval 60 --batch modules.txt \\\n"
        "    --prom /var/lib/prometheus/node-exporter/udpcmd-modules.prom >> poll.jsonl\n");
}

} // namespace udpcmd
