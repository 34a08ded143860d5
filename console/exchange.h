#pragma once

#include "command.h"

#include <functional>

namespace console {

class UdpEndpoint;

struct ExchangeRequest
{
    QString host;  // text of the target address field, as typed
    QString port;  // text of the target port field
    CommandFields fields;
};

// Runs command exchanges one at a time. While one waits for its answer, window events are
// handled, so a handler may ask isRunning() to keep its hands off the endpoint.
class CommandExchange
{
public:
    using LineSink = std::function<void(const QString &line)>;

    // One whole exchange. Throws ConsoleError at the first failure; lines logged before it
    // stay logged. Throws ConsoleError at once when an exchange is already running.
    void run(UdpEndpoint &client, const ExchangeRequest &request, const LineSink &appendLine);

    bool isRunning() const { return m_running; }

private:
    bool m_running = false;
};

} // namespace console
