#pragma once

// The lines whose host is a name, while it is looked up on the pool (lookups.h) beside the
// driver: the lines after them go on meanwhile, and lines with the same name share a lookup
// that is still running. The pool is made, and its answers watched in the loop
// (EventLoop::kLookupTag), when the first name comes.

#include "udpcmd/eventloop.h"
#include "udpcmd/line.h"
#include "udpcmd/lookups.h"

#include <QHash>
#include <QString>

#include <exception>
#include <memory>
#include <unordered_map>
#include <vector>

namespace udpcmd {

class NameLookups
{
public:
    NameLookups(net::HostLookup lookup, EventLoop &loop) : m_lookup(std::move(lookup)), m_loop(loop) {}

    void add(std::unique_ptr<Line> line);

    struct Answered
    {
        std::unique_ptr<Line> line;  // its address set, unless error
        std::exception_ptr error;    // the lookup's failure
    };
    // The lines whose lookup has answered since the last call.
    std::vector<Answered> take();

    qint64 lines() const { return m_lines; }  // waiting for a name
    qint64 names() const { return m_ticketOf.size(); }  // being looked up
    // Every line still waiting; their lookups' answers are dropped.
    std::vector<std::unique_ptr<Line>> takeAll();

private:
    struct Lookup
    {
        QString host;
        std::vector<std::unique_ptr<Line>> lines;
    };
    LookupPool &pool();

    net::HostLookup m_lookup;
    EventLoop &m_loop;
    std::unique_ptr<LookupPool> m_pool;
    std::unordered_map<qint64, Lookup> m_byTicket;
    QHash<QString, qint64> m_ticketOf;  // a name's ticket while it is looked up
    qint64 m_lines = 0;
    qint64 m_nextTicket = 0;
};

} // namespace udpcmd
