#pragma once

// Host-name lookups beside the batch driver: a small pool of threads runs them, several at
// once, while the driver goes on with every other line; each answer comes back through
// wakeDescriptor(). A slow name so delays nothing but its own line.
//
// A lookup cannot be called off. When the pool goes while lookups still run (a batch stopped by
// a signal), their threads finish on their own and their answers are dropped: the threads keep
// what they need (the lookup function, the queues, the descriptor) alive themselves.

#include "net/resolve.h"

#include <QString>

#include <exception>
#include <memory>
#include <vector>

namespace udpcmd {

class LookupPool
{
public:
    static constexpr int kMaxThreads = 16;

    explicit LookupPool(net::HostLookup lookup, int maxThreads = kMaxThreads);
    ~LookupPool();
    LookupPool(const LookupPool &) = delete;
    LookupPool &operator=(const LookupPool &) = delete;

    // The target address for host, as net::resolveTarget() gives it, on a thread of the pool.
    void submit(qint64 ticket, const QString &host);

    struct Answer
    {
        qint64 ticket = 0;
        quint32 address = 0;
        std::exception_ptr error;  // the lookup's failure (SocketError)
    };
    // The answers that came since the last call; clears wakeDescriptor().
    std::vector<Answer> take();
    int wakeDescriptor() const;
    int pending() const;  // submitted, not yet taken

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace udpcmd
