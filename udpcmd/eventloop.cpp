#include "udpcmd/eventloop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <stdexcept>

namespace udpcmd {

namespace {

constexpr int kEventsAtOnce = 256;

} // namespace

EventLoop::EventLoop()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        throw std::runtime_error("epoll_create1");
    m_events.resize(kEventsAtOnce);
}

EventLoop::~EventLoop()
{
    ::close(m_epoll);
}

void EventLoop::watch(int fd, quint64 tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        throw std::runtime_error("epoll_ctl");
}

bool EventLoop::watchOnce(int fd, quint64 tag)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = tag;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void EventLoop::rearm(int fd, quint64 tag)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = tag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
}

bool EventLoop::watchForGone(int fd, quint64 tag)
{
    epoll_event event{};
    event.events = EPOLLONESHOT;  // EPOLLERR and EPOLLHUP are always reported
    event.data.u64 = tag;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

int EventLoop::wait(qint64 wakeAtNs, qint64 nowNs)
{
    const qint64 ns = wakeAtNs >= 0 ? std::max<qint64>(0, wakeAtNs - nowNs) : -1;
    int n = 0;
    if (m_haveWait2) {
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        n = ::epoll_pwait2(m_epoll, m_events.data(), int(m_events.size()),
                           ns >= 0 ? &timeout : nullptr, nullptr);
        if (n < 0 && errno == ENOSYS)
            m_haveWait2 = false;
    }
    if (!m_haveWait2) {
        const int ms = ns >= 0 ? int(std::min<qint64>((ns + 999999) / 1000000, INT_MAX))  // never early
                               : -1;
        n = ::epoll_wait(m_epoll, m_events.data(), int(m_events.size()), ms);
    }
    return std::max(n, 0);  // EINTR: the caller looks again
}

void EventLoop::addDeadline(qint64 atNs, quint64 tag)
{
    m_deadlines.push({atNs, tag});
}

std::optional<qint64> EventLoop::nextDeadline(const Current &current)
{
    while (!m_deadlines.empty() && !current(m_deadlines.top().tag, m_deadlines.top().atNs))
        m_deadlines.pop();  // its exchange is over, or it is due at another time now
    if (m_deadlines.empty())
        return std::nullopt;
    return m_deadlines.top().atNs;
}

std::optional<quint64> EventLoop::takeDue(qint64 nowNs, const Current &current)
{
    while (!m_deadlines.empty() && m_deadlines.top().atNs <= nowNs) {
        const Deadline due = m_deadlines.top();
        m_deadlines.pop();
        if (current(due.tag, due.atNs))
            return due.tag;
    }
    return std::nullopt;
}

} // namespace udpcmd
