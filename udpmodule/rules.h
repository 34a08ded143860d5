#pragma once

// udpmodule plays controller modules for the console and udpcmd to talk to. This is its rules
// grammar. A rules file holds one rule a line, split into words as a shell splits them
// (core::splitWords), # comments and empty lines left out:
//
//   listen 127.0.0.1:8091                        a module; the rules below it are its own
//   match 2329* store wert={0} answer OK         a glob on the datagram's text, then actions
//   match 're:^3329(...)(...)$' answer '{wert}'  an extended regular expression with groups
//
// Rules before the first listen line are those of the modules the command line starts. The
// first rule whose pattern matches a datagram acts on it; no rule matching, no answer. A
// datagram's bytes are read as Windows-1252 text, one character a byte, and an answer's text
// goes out the same way, so {0} answers with the datagram's own bytes.
//
// The flow: parseRulesFile() or parseRule() here, then a Responder (responder.h) per module
// decides for each datagram, the Server (server.h) moves the datagrams and the Report
// (report.h) prints what was done.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace udpmodule {

// Values that store actions keep, by key, for the life of the process.
using Store = QHash<QString, QString>;

// A text with {0} (the whole datagram), {1}, {2}... (the groups of a regular expression) and
// {KEY} (a stored value; empty while nothing is stored under KEY) in it. {{ and }} stand for
// { and }; a } on its own is itself.
class Template
{
public:
    // std::nullopt with *error set for an unclosed {, a {name} that is neither a group number
    // nor a key, or a character that Windows-1252 does not have.
    static std::optional<Template> parse(const QString &text, QString *error);

    // groups: the regular expression's match, or nullptr for a glob (then only {0} is used).
    QString render(const QString &datagram, const QRegularExpressionMatch *groups,
                   const Store &store) const;

    bool usesDatagram() const;  // {0} or a group: the datagram's text is needed
    int highestGroup() const;   // 0 when it uses no group beyond {0}
    QStringList keys() const;
    qsizetype fixedSize() const;  // of its text without the placeholders
    int groupCount() const;       // placeholders of the datagram or its groups
    bool isConstant() const { return m_constant.has_value(); }
    const QString &constantText() const { return *m_constant; }

private:
    struct Part
    {
        enum class Kind { Text, Group, Key };
        Kind kind = Kind::Text;
        QString text;  // the text, or the key
        int group = 0;
    };
    QList<Part> m_parts;
    std::optional<QString> m_constant;  // set when there is no placeholder at all
};

constexpr int kMaxDatagram = 65507;     // the largest UDP payload over IPv4
constexpr int kMaxDelayMs = 3600000;    // an hour
constexpr int kMaxRepeat = 1000;
constexpr qsizetype kMaxStoredValue = 64 * 1024;  // bytes of one value a store keeps
constexpr qsizetype kMaxStoredKeys = 1000;        // keys of one module

struct Rule
{
    int line = 0;     // in the rules file; 0 for a rule of the command line
    QString source;   // for a rule of the command line: "--answer", "echo"
    QString pattern;  // as written, "re:" included
    bool isRegex = false;
    bool matchesAll = false;  // the glob "*": no need to look at the text
    QRegularExpression regex; // the glob as a whole-text expression, or the regular expression

    // What the answer is made of: answer, hex, or neither (the datagram itself); size makes it
    // that long. silent: no answer at all.
    std::optional<Template> answer;
    std::optional<QByteArray> hex;
    std::optional<int> size;
    bool silent = false;
    int repeat = 1;
    std::optional<quint16> fromPort;  // 0: a free port the system chooses
    int delayMinMs = 0;
    int delayMaxMs = 0;
    std::optional<double> dropPercent;
    qint64 skip = 0;
    QList<std::pair<QString, Template>> stores;

    bool usesRandom() const { return dropPercent.has_value() || delayMaxMs > delayMinMs; }
};

// The rule on one line whose first word is "match", or std::nullopt with *error set.
std::optional<Rule> parseRule(const QStringList &words, int line, QString *error);

// The most bytes the rule's answers to one datagram can put on the wire for each byte of the
// datagram, over every length a datagram can have; both with IPv4's and UDP's 28 bytes of
// headers (so a datagram of no bytes is 28). A stored value counts as large as a value may be
// (kMaxStoredValue). 0 for a rule that never answers.
double bytesOutPerByteIn(const Rule &rule);

struct ListenAddress
{
    quint32 address = 0;  // host byte order
    quint16 port = 0;     // 0: a free port the system chooses
    bool operator==(const ListenAddress &) const = default;
};

// "ADDR:PORT": a dotted IPv4 address (or localhost) and a port from 0 to 65535.
std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error);
QString addressText(quint32 address, quint16 port);
inline QString addressText(const ListenAddress &a) { return addressText(a.address, a.port); }
inline bool isLoopback(quint32 address) { return (address >> 24) == 127; }

struct Fault
{
    int line = 0;
    QString what;
};

struct ModuleRules
{
    int line = 0;  // of its listen line
    ListenAddress listen;
    QList<Rule> rules;
};

struct RulesFile
{
    QList<Rule> rules;           // before the first listen line
    int firstRuleLine = 0;       // of those, 0 when there are none
    QList<ModuleRules> modules;  // one for each listen line, in the file's order
    QList<Fault> faults;         // in the order of the lines
};

// The whole file, UTF-8 text. Every fault is found, not only the first. Besides what parseRule()
// finds: a {KEY} that no rule of its module stores, two listen lines for one address and port.
RulesFile parseRulesFile(const QByteArray &content);

// Faults of rules that serve one module together: a {KEY} that none of them stores.
QList<Fault> checkKeys(const QList<Rule> &rules);

} // namespace udpmodule
