#pragma once

// The modules' sockets and the one loop that serves them all, on one thread: ppoll() waits for
// a datagram on any module, for the next delayed answer, for the output's flush, or for a stop
// signal (runtime::StopSignals). Each turn reads at most a handful of datagrams from each
// module and sends at most a handful of answers that are due, so a flood on one module, or a
// thousand answers falling due at once, never keeps another sender waiting for more than a turn.
//
// Delayed answers wait in one queue ordered by when they are due, at most kMaxWaiting of them
// a module and kMaxWaitingBytes in all (their bytes and what each costs to keep); one more is
// dropped and counted. Nothing else grows with the traffic: one receive buffer serves every
// datagram, and what a datagram leaves behind is its line in the output's bounded writer, so
// memory stays flat under a flood.
//
// A module listening on 0.0.0.0 answers from the address the datagram came to (IP_PKTINFO), as
// a module on that address would: a sender that checks the answer's address sees its target's.
//
// A module that can be reached from the network (limited) sends to one address no more than a
// budget (sendbudget.h, shared by all modules); the answers beyond it are not sent, logged and
// counted. On loopback every answer goes.

#include "udpmodule/report.h"
#include "udpmodule/responder.h"
#include "udpmodule/rules.h"

#include "runtime/stopsignals.h"
#include "runtime/writer.h"

#include <QList>
#include <QString>

#include <memory>

namespace udpmodule {

constexpr int kMaxWaiting = 10000;
constexpr qint64 kMaxWaitingBytes = 64 * 1024 * 1024;

struct ModuleConfig
{
    ListenAddress listen;
    QList<Rule> rules;
    int line = 0;  // of its listen line in the rules file; 0 for a module of the command line
    bool limited = false;  // reachable from the network: its answers to one address are limited
};

// A socket that could not be had: the address and the Windows Sockets number.
struct BindError
{
    QString address;
    int number = 0;
};

class Server
{
public:
    // writer: where report writes to; the loop hands its lines over in time.
    Server(QList<ModuleConfig> modules, quint64 seed, Report &report, runtime::WriterThread &writer);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds each module's socket and one for each port its rules' from-port name. Throws
    // BindError.
    void bind();

    // The address each module listens on, with the port the system chose for port 0.
    ListenAddress bound(int module) const;
    // The port answers leave from for a rule's from-port (the chosen one for 0).
    quint16 fromPort(int module, quint16 asked) const;
    int moduleCount() const;

    // Serves until one of stop's signals comes; returns its name. Delayed answers that still
    // wait then are not sent (the summary counts them).
    QString run(runtime::StopSignals &stop);

    // "127.0.0.1:8090: 12 datagrams, 10 answers, 2 dropped; ..."
    QString summary() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace udpmodule
