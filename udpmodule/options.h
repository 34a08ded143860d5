#pragma once

// udpmodule's command line, and the modules it and the rules file start together:
//
//   udpmodule [--listen ADDR:PORT]... [--answer TEXT | --rules FILE] [--json] [--seed N]
//
// Each --listen is a module. One that names the address of a listen line of the rules file is
// that line's module; the others serve the rules before the file's first listen line (or, with
// no file, the echo or --answer). Without --listen the rules file's modules run, and when it
// has none, one module on 127.0.0.1:8090. A listen line of the file takes an address outside
// 127.0.0.0/8 only when --listen names it too: what can be reached from the network is
// always on the command line.

#include "udpmodule/rules.h"
#include "udpmodule/server.h"

#include "runtime/usageerror.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace udpmodule {

using runtime::UsageError;

struct Options
{
    QStringList listen;
    std::optional<QString> answer;
    std::optional<QString> rules;
    std::optional<QString> seed;
    bool json = false;
    bool help = false;
    bool version = false;
};

// "--name VALUE" and "--name=VALUE". Throws UsageError.
Options parseOptions(const QStringList &arguments);

struct Plan
{
    QList<ModuleConfig> modules;
    std::optional<quint64> seed;
};

constexpr ListenAddress kDefaultListen{0x7F000001, 8090};

// The modules to start. rulesContent: the file's bytes when --rules is given. Throws
// UsageError for the command line's own faults; the file's go to *faults as "LINE: what",
// sorted by line (and then nothing is to start).
Plan makePlan(const Options &options, const std::optional<QByteArray> &rulesContent,
              QList<Fault> *faults);

QString usageLine();
QString helpText();

} // namespace udpmodule
