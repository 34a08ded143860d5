#include "udpmodule/rules.h"

#include "core/text.h"
#include "core/words.h"
#include "net/resolve.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace udpmodule {

namespace {

// The first character of text that Windows-1252 cannot hold, or -1.
qsizetype firstNotInWindows1252(const QString &text)
{
    const QByteArray bytes = core::toWindows1252(text);
    const QString back = core::fromWindows1252(bytes);
    if (back == text)
        return -1;
    for (qsizetype i = 0, j = 0; i < text.size(); ++i, ++j) {
        // A pair of surrogates is one character and one byte.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair || back[j] != text[i])
            return i;
    }
    return -1;
}

QString notInWindows1252(const QString &text, qsizetype at)
{
    const bool pair = text[at].isHighSurrogate() && at + 1 < text.size();
    const QString c = text.mid(at, pair ? 2 : 1);
    return QStringLiteral("\"%1\" (U+%2) is not a character of Windows-1252, the datagrams' character set")
        .arg(c)
        .arg(QString::number(c.toUcs4().value(0), 16).toUpper().rightJustified(4, u'0'));
}

bool isKeyStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isKeyChar(QChar c)
{
    return isKeyStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
}

bool isKey(QStringView name)
{
    return !name.isEmpty() && isKeyStart(name[0])
        && std::all_of(name.begin(), name.end(), isKeyChar);
}

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c >= u'0' && c <= u'9';
           });
}

// A decimal number from minimum to maximum, digits only.
std::optional<qint64> decimal(QStringView text, qint64 minimum, qint64 maximum)
{
    if (!allDigits(text) || text.size() > 12)
        return std::nullopt;
    const qint64 n = text.toLongLong();
    if (n < minimum || n > maximum)
        return std::nullopt;
    return n;
}

// Pairs of hex digits; blanks between the pairs are left out.
std::optional<QByteArray> hexBytes(const QString &text, QString *error)
{
    QByteArray bytes;
    int high = -1;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t') {
            if (high >= 0)
                break;  // half a pair
            continue;
        }
        const int d = core::hexDigitValue(c);
        if (d < 0) {
            *error = QStringLiteral("hex wants pairs of hex digits such as 33 32 0d 0a, not \"%1\"").arg(text);
            return std::nullopt;
        }
        if (high < 0) {
            high = d;
        } else {
            bytes += char(high << 4 | d);
            high = -1;
        }
    }
    if (high >= 0) {
        *error = QStringLiteral("hex wants pairs of hex digits; \"%1\" has half a pair").arg(text);
        return std::nullopt;
    }
    return bytes;
}

// "*" any run of characters, "?" one character; everything else stands for itself. The whole
// text must match.
QString globExpression(const QString &glob)
{
    QString expression = QStringLiteral("\\A(?:");
    QString literal;
    const auto flush = [&] {
        expression += QRegularExpression::escape(literal);
        literal.clear();
    };
    for (const QChar c : glob) {
        if (c == u'*' || c == u'?') {
            flush();
            expression += c == u'*' ? QStringLiteral(".*") : QStringLiteral(".");
        } else {
            literal += c;
        }
    }
    flush();
    return expression + QStringLiteral(")\\z");
}

// The value of each action that takes one, read into the rule; false with *error set.

bool readAnswer(Rule &rule, const QString &value, QString *error)
{
    rule.answer = Template::parse(value, error);
    if (!rule.answer)
        *error = QStringLiteral("answer: ") + *error;
    return rule.answer.has_value();
}

bool readHex(Rule &rule, const QString &value, QString *error)
{
    rule.hex = hexBytes(value, error);
    return rule.hex.has_value();
}

bool readSize(Rule &rule, const QString &value, QString *error)
{
    const std::optional<qint64> size = decimal(value, 0, kMaxDatagram);
    if (!size) {
        *error = QStringLiteral("size wants bytes from 0 to %1, not \"%2\"").arg(kMaxDatagram).arg(value);
        return false;
    }
    rule.size = int(*size);
    return true;
}

bool readDelay(Rule &rule, const QString &value, QString *error)
{
    const qsizetype dash = value.indexOf(u'-');
    const std::optional<qint64> low =
        decimal(dash < 0 ? QStringView(value) : QStringView(value).left(dash), 0, kMaxDelayMs);
    const std::optional<qint64> high = dash < 0 ? low : decimal(QStringView(value).mid(dash + 1), 0, kMaxDelayMs);
    if (!low || !high || *high < *low) {
        *error = QStringLiteral("delay wants MS or MIN-MAX, milliseconds from 0 to %1 "
                                "(MIN not above MAX), not \"%2\"")
                     .arg(kMaxDelayMs)
                     .arg(value);
        return false;
    }
    rule.delayMinMs = int(*low);
    rule.delayMaxMs = int(*high);
    return true;
}

bool readDrop(Rule &rule, const QString &value, QString *error)
{
    QStringView number(value);
    if (number.endsWith(u'%'))
        number.chop(1);
    bool ok = false;
    const double percent = number.toDouble(&ok);
    const bool plain = !number.isEmpty() && std::all_of(number.begin(), number.end(), [](QChar c) {
                           return (c >= u'0' && c <= u'9') || c == u'.';
                       });
    if (!ok || !plain || percent < 0 || percent > 100) {
        *error = QStringLiteral("drop wants a percentage from 0 to 100, not \"%1\"").arg(value);
        return false;
    }
    rule.dropPercent = percent;
    return true;
}

bool readSkip(Rule &rule, const QString &value, QString *error)
{
    const std::optional<qint64> skip = decimal(value, 0, std::numeric_limits<qint32>::max());
    if (!skip) {
        *error = QStringLiteral("skip wants a count from 0 up, not \"%1\"").arg(value);
        return false;
    }
    rule.skip = *skip;
    return true;
}

bool readRepeat(Rule &rule, const QString &value, QString *error)
{
    const std::optional<qint64> repeat = decimal(value, 1, kMaxRepeat);
    if (!repeat) {
        *error = QStringLiteral("repeat wants a count from 1 to %1, not \"%2\"").arg(kMaxRepeat).arg(value);
        return false;
    }
    rule.repeat = int(*repeat);
    return true;
}

bool readFromPort(Rule &rule, const QString &value, QString *error)
{
    const std::optional<qint64> port = decimal(value, 0, 65535);
    if (!port) {
        *error = QStringLiteral("from-port wants a port from 0 (any free one) to 65535, not \"%1\"").arg(value);
        return false;
    }
    rule.fromPort = quint16(*port);
    return true;
}

bool readStore(Rule &rule, const QString &value, QString *error)
{
    const qsizetype equals = value.indexOf(u'=');
    const QString key = value.left(std::max<qsizetype>(equals, 0));
    if (equals < 0 || !isKey(key)) {
        *error = QStringLiteral("store wants KEY=TEXT, a key of a letter or _, then letters, "
                                "digits, _ . -; not \"%1\"")
                     .arg(value);
        return false;
    }
    std::optional<Template> text = Template::parse(value.mid(equals + 1), error);
    if (!text) {
        *error = QStringLiteral("store %1: ").arg(key) + *error;
        return false;
    }
    rule.stores.append({key, *text});
    return true;
}

// The actions of a rule, in the order the fault of an unknown one lists them. An action either
// reads the word after it (read), or sets a flag of the rule (flag) and takes none.
struct Action
{
    QLatin1StringView name;
    bool (*read)(Rule &rule, const QString &value, QString *error) = nullptr;
    bool Rule::*flag = nullptr;
    bool repeatable = false;  // may come more than once in a rule
};

constexpr Action kActions[] = {
    {QLatin1StringView("answer"), readAnswer},
    {QLatin1StringView("hex"), readHex},
    {QLatin1StringView("size"), readSize},
    {QLatin1StringView("delay"), readDelay},
    {QLatin1StringView("drop"), readDrop},
    {QLatin1StringView("skip"), readSkip},
    {QLatin1StringView("silent"), nullptr, &Rule::silent},
    {QLatin1StringView("repeat"), readRepeat},
    {QLatin1StringView("from-port"), readFromPort},
    {QLatin1StringView("store"), readStore, nullptr, true},
};

const Action *actionNamed(QStringView name)
{
    for (const Action &action : kActions) {
        if (name == action.name)
            return &action;
    }
    return nullptr;
}

QString actionList()
{
    QStringList names;
    for (const Action &action : kActions)
        names << action.name;
    return names.join(u", ");
}

// The pattern, the rule's second word.
bool readPattern(Rule &rule, const QString &pattern, QString *error)
{
    rule.pattern = pattern;
    if (pattern.startsWith(u"re:")) {
        rule.isRegex = true;
        // Extended regular expressions as grep -E reads them are Perl-compatible ones too.
        // "." takes every character, a line break and a zero byte included, as in ERE.
        rule.regex = QRegularExpression(pattern.mid(3), QRegularExpression::DotMatchesEverythingOption);
        if (!rule.regex.isValid()) {
            *error = QStringLiteral("%1: %2 at character %3 of the expression")
                         .arg(pattern, rule.regex.errorString())
                         .arg(rule.regex.patternErrorOffset() + 1);
            return false;
        }
    } else {
        if (const qsizetype at = firstNotInWindows1252(pattern); at >= 0) {
            *error = notInWindows1252(pattern, at);
            return false;
        }
        rule.matchesAll = !pattern.isEmpty()
            && std::all_of(pattern.cbegin(), pattern.cend(), [](QChar c) { return c == u'*'; });
        rule.regex = QRegularExpression(globExpression(pattern), QRegularExpression::DotMatchesEverythingOption);
    }
    rule.regex.optimize();
    return true;
}

// What the actions of a rule say together: answer or hex, silent with nothing that shapes an
// answer, no more groups than the pattern has.
bool checkActions(const Rule &rule, const QSet<QString> &seen, QString *error)
{
    if (rule.answer && rule.hex) {
        *error = QStringLiteral("answer and hex in one rule: the answer is the one or the other");
        return false;
    }
    if (rule.silent) {
        for (const char *other : {"answer", "hex", "size", "repeat", "from-port", "delay"}) {
            if (seen.contains(QLatin1String(other))) {
                *error = QStringLiteral("silent and %1 in one rule: silent sends nothing").arg(QLatin1String(other));
                return false;
            }
        }
    }
    // Groups come from a regular expression only, and only as many as it has.
    const int groups = rule.isRegex ? rule.regex.captureCount() : 0;
    QList<const Template *> templates;
    if (rule.answer)
        templates << &*rule.answer;
    for (const auto &store : rule.stores)
        templates << &store.second;
    for (const Template *t : templates) {
        if (t->highestGroup() > groups) {
            *error = rule.isRegex
                ? QStringLiteral("{%1}: the expression has %2 group(s)").arg(t->highestGroup()).arg(groups)
                : QStringLiteral("{%1}: a glob has no groups (re:REGEX has)").arg(t->highestGroup());
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Template> Template::parse(const QString &text, QString *error)
{
    if (const qsizetype at = firstNotInWindows1252(text); at >= 0) {
        *error = notInWindows1252(text, at);
        return std::nullopt;
    }
    Template t;
    QString literal;
    const auto flush = [&] {
        if (!literal.isEmpty())
            t.m_parts.append({Part::Kind::Text, literal, 0});
        literal.clear();
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'}' && i + 1 < n && text[i + 1] == u'}') {
            literal += c;
            ++i;
        } else if (c != u'{') {
            literal += c;
        } else if (i + 1 < n && text[i + 1] == u'{') {
            literal += c;
            ++i;
        } else {
            const qsizetype end = text.indexOf(u'}', i + 1);
            if (end < 0) {
                *error = QStringLiteral("\"%1\": { without its closing } (a { of the text is {{)").arg(text);
                return std::nullopt;
            }
            const QStringView name = QStringView(text).mid(i + 1, end - i - 1);
            flush();
            if (allDigits(name) && name.size() <= 2) {
                t.m_parts.append({Part::Kind::Group, QString(), name.toInt()});
            } else if (isKey(name)) {
                t.m_parts.append({Part::Kind::Key, name.toString(), 0});
            } else {
                *error = QStringLiteral("{%1} is neither a group ({0} to {99}) nor a key (a letter or _, "
                                        "then letters, digits, _ . -)")
                             .arg(name);
                return std::nullopt;
            }
            i = end;
        }
    }
    flush();
    if (t.m_parts.isEmpty())
        t.m_constant = QString();
    else if (t.m_parts.size() == 1 && t.m_parts[0].kind == Part::Kind::Text)
        t.m_constant = t.m_parts[0].text;
    return t;
}

QString Template::render(const QString &datagram, const QRegularExpressionMatch *groups,
                         const Store &store) const
{
    if (m_constant)
        return *m_constant;
    QString out;
    for (const Part &part : m_parts) {
        switch (part.kind) {
        case Part::Kind::Text: out += part.text; break;
        case Part::Kind::Group:
            if (part.group == 0)
                out += datagram;
            else if (groups)
                out += groups->captured(part.group);  // a group that took no part is empty
            break;
        case Part::Kind::Key: out += store.value(part.text); break;
        }
    }
    return out;
}

bool Template::usesDatagram() const
{
    return std::any_of(m_parts.cbegin(), m_parts.cend(),
                       [](const Part &p) { return p.kind == Part::Kind::Group; });
}

int Template::highestGroup() const
{
    int highest = 0;
    for (const Part &p : m_parts) {
        if (p.kind == Part::Kind::Group)
            highest = std::max(highest, p.group);
    }
    return highest;
}

qsizetype Template::fixedSize() const
{
    qsizetype size = 0;
    for (const Part &p : m_parts) {
        if (p.kind == Part::Kind::Text)
            size += p.text.size();
    }
    return size;
}

int Template::groupCount() const
{
    return int(std::count_if(m_parts.cbegin(), m_parts.cend(), [](const Part &p) { return p.kind == Part::Kind::Group; }));
}

QStringList Template::keys() const
{
    QStringList keys;
    for (const Part &p : m_parts) {
        if (p.kind == Part::Kind::Key)
            keys << p.text;
    }
    return keys;
}

std::optional<Rule> parseRule(const QStringList &words, int line, QString *error)
{
    Rule rule;
    rule.line = line;
    if (words.size() < 2) {
        *error = QStringLiteral("match wants a pattern: a glob (* and ?) or re:REGEX");
        return std::nullopt;
    }
    if (!readPattern(rule, words[1], error))
        return std::nullopt;

    QSet<QString> seen;
    const qsizetype n = words.size();
    for (qsizetype i = 2; i < n;) {
        const QString &name = words[i++];
        if (name == u"match") {
            *error = QStringLiteral("a second match: one rule a line");
            return std::nullopt;
        }
        const Action *action = actionNamed(name);
        if (!action) {
            *error = QStringLiteral("unknown action \"%1\" (actions: %2)").arg(name, actionList());
            return std::nullopt;
        }
        if (!action->repeatable && seen.contains(name)) {
            *error = QStringLiteral("%1 twice in one rule").arg(name);
            return std::nullopt;
        }
        seen.insert(name);
        if (action->flag) {
            rule.*action->flag = true;
            continue;
        }
        if (i >= n) {
            *error = QStringLiteral("%1 wants a value").arg(name);
            return std::nullopt;
        }
        if (!action->read(rule, words[i++], error))
            return std::nullopt;
    }
    if (!checkActions(rule, seen, error))
        return std::nullopt;
    return rule;
}

double bytesOutPerByteIn(const Rule &rule)
{
    if (rule.silent)
        return 0;
    // The answer for a datagram of n bytes is at most fixed + perByte * n bytes, and never more
    // than a datagram holds (a longer one is not sent at all).
    double fixed = 0;
    double perByte = 1;  // the datagram itself
    if (rule.size) {
        fixed = *rule.size;
        perByte = 0;
    } else if (rule.hex) {
        fixed = double(rule.hex->size());
        perByte = 0;
    } else if (rule.answer) {
        fixed = double(rule.answer->fixedSize()) + double(rule.answer->keys().size()) * double(kMaxStoredValue);
        perByte = rule.answer->groupCount();
    }
    constexpr double kHeaders = 28;
    constexpr double kLargest = kMaxDatagram;
    const auto ratio = [&](double n) {
        return (kHeaders + std::min(kLargest, fixed + perByte * n)) / (kHeaders + n);
    };
    // The ratio is largest at the shortest datagram, at the longest, or where the answer reaches
    // the largest size.
    double most = std::max(ratio(0), ratio(kLargest));
    if (perByte > 0 && fixed < kLargest)
        most = std::max(most, ratio(std::min(kLargest, (kLargest - fixed) / perByte)));
    return rule.repeat * most;
}

std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        *error = QStringLiteral("\"%1\" is not ADDR:PORT (such as 127.0.0.1:8090)").arg(text);
        return std::nullopt;
    }
    const std::optional<quint32> address = net::parseTargetAddress(text.left(colon));
    if (!address || text.left(colon).trimmed() != text.left(colon)) {
        *error = QStringLiteral("\"%1\" is not an IPv4 address such as 127.0.0.1 (in \"%2\")")
                     .arg(text.left(colon), text);
        return std::nullopt;
    }
    const std::optional<qint64> port = decimal(QStringView(text).mid(colon + 1), 0, 65535);
    if (!port) {
        *error = QStringLiteral("\"%1\" is not a port from 0 (any free one) to 65535 (in \"%2\")")
                     .arg(text.mid(colon + 1), text);
        return std::nullopt;
    }
    return ListenAddress{*address, quint16(*port)};
}

QString addressText(quint32 address, quint16 port)
{
    return net::dottedAddress(address) + u':' + QString::number(port);
}

QList<Fault> checkKeys(const QList<Rule> &rules)
{
    QSet<QString> stored;
    for (const Rule &rule : rules) {
        for (const auto &store : rule.stores)
            stored.insert(store.first);
    }
    QList<Fault> faults;
    for (const Rule &rule : rules) {
        QStringList used;
        if (rule.answer)
            used += rule.answer->keys();
        for (const auto &store : rule.stores)
            used += store.second.keys();
        for (const QString &key : used) {
            if (!stored.contains(key)) {
                faults.append({rule.line, QStringLiteral("{%1}: no rule of this module stores %1").arg(key)});
                break;
            }
        }
    }
    return faults;
}

RulesFile parseRulesFile(const QByteArray &content)
{
    RulesFile file;
    QList<Rule> *current = &file.rules;
    QHash<QPair<quint32, quint16>, int> listenLines;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int number = int(index) + 1;
        QByteArray bytes = lines[index];
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (!QByteArrayView(bytes).isValidUtf8()) {
            file.faults.append({number, QStringLiteral("not UTF-8 text")});
            continue;
        }
        QString error;
        const std::optional<QStringList> words = core::splitWords(QString::fromUtf8(bytes), &error);
        if (!words) {
            file.faults.append({number, error});
            continue;
        }
        if (words->isEmpty())
            continue;
        const QString &keyword = words->first();
        if (keyword == u"listen") {
            if (words->size() != 2) {
                file.faults.append({number, QStringLiteral("listen wants one ADDR:PORT, such as listen 127.0.0.1:8091")});
                current = nullptr;  // its rules are not checked against a module that is not there
                continue;
            }
            const std::optional<ListenAddress> listen = parseListenAddress(words->at(1), &error);
            if (!listen) {
                file.faults.append({number, QStringLiteral("listen: ") + error});
                current = nullptr;
                continue;
            }
            const QPair<quint32, quint16> key{listen->address, listen->port};
            if (listen->port != 0 && listenLines.contains(key)) {
                file.faults.append({number, QStringLiteral("%1 is the module of line %2 already")
                                                .arg(addressText(*listen))
                                                .arg(listenLines.value(key))});
            }
            listenLines.insert(key, number);
            file.modules.append({number, *listen, {}});
            current = &file.modules.last().rules;
        } else if (keyword == u"match") {
            const std::optional<Rule> rule = parseRule(*words, number, &error);
            if (!rule) {
                file.faults.append({number, error});
                continue;
            }
            if (current == &file.rules && file.rules.isEmpty())
                file.firstRuleLine = number;
            if (current)
                current->append(*rule);
        } else if (actionNamed(keyword)) {
            file.faults.append({number, QStringLiteral("%1 before match: a rule is match PATTERN, then its actions").arg(keyword)});
        } else {
            file.faults.append({number, QStringLiteral("unknown keyword \"%1\": a line is listen ADDR:PORT or "
                                                       "match PATTERN ACTIONS...").arg(keyword)});
        }
    }

    file.faults += checkKeys(file.rules);
    for (const ModuleRules &module : std::as_const(file.modules))
        file.faults += checkKeys(module.rules);
    std::stable_sort(file.faults.begin(), file.faults.end(),
                     [](const Fault &a, const Fault &b) { return a.line < b.line; });
    return file;
}

} // namespace udpmodule
