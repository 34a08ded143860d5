/*
 * Parks lines under the ticket of their host's lookup until the answer arrives. m_ticketOf leads
 * from a name to its running ticket and m_byTicket from there to the waiting lines; add() fills
 * both, take() and takeAll() empty both, so the two must change together.
 */
#include "udpcmd/namelookups.h"

namespace udpcmd {

void NameLookups::add(std::unique_ptr<Line> line)
{
    const QString &host = line->job.settings.request.host;
    const auto known = m_ticketOf.constFind(host);
    qint64 ticket = 0;
    if (known != m_ticketOf.constEnd()) {
        ticket = *known;
    } else {
        ticket = m_nextTicket++;
        pool().submit(ticket, host);
        m_ticketOf.insert(host, ticket);
        m_byTicket[ticket].host = host;
    }
    m_byTicket[ticket].lines.push_back(std::move(line));
    ++m_lines;
}

std::vector<NameLookups::Answered> NameLookups::take()
{
    std::vector<Answered> answered;
    for (LookupPool::Answer &answer : pool().take()) {
        const auto it = m_byTicket.find(answer.ticket);
        // takeAll() has dropped this lookup, so nobody waits for its late answer.
        if (it == m_byTicket.end())
            continue;
        Lookup lookup = std::move(it->second);
        m_byTicket.erase(it);
        // Forgotten once answered: a later line with the same name starts a fresh lookup, after a
        // failure too.
        m_ticketOf.remove(lookup.host);
        m_lines -= qint64(lookup.lines.size());
        for (std::unique_ptr<Line> &line : lookup.lines) {
            if (!answer.error)
                line->address = answer.address;
            answered.push_back({std::move(line), answer.error});
        }
    }
    return answered;
}

std::vector<std::unique_ptr<Line>> NameLookups::takeAll()
{
    std::vector<std::unique_ptr<Line>> lines;
    for (auto &[ticket, lookup] : m_byTicket) {
        for (std::unique_ptr<Line> &line : lookup.lines)
            lines.push_back(std::move(line));
    }
    m_byTicket.clear();
    m_ticketOf.clear();
    // m_nextTicket is not reset, so a late answer cannot match a lookup made after this.
    m_lines = 0;
    return lines;
}

LookupPool &NameLookups::pool()
{
    if (!m_pool) {
        m_pool = std::make_unique<LookupPool>(m_lookup);
        m_loop.watch(m_pool->wakeDescriptor(), EventLoop::kLookupTag);
    }
    return *m_pool;
}

} // namespace udpcmd
