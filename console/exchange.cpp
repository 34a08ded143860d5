/*
 * Runs one exchange on the caller's endpoint, from the typed texts to the logged outcome, and
 * refuses a second one started while the first still waits.
 */
#include "exchange.h"

#include "errors.h"
#include "udpendpoint.h"

namespace console {

namespace {

class RunningFlag
{
public:
    explicit RunningFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;

private:
    bool &m_flag;
};

} // namespace

void CommandExchange::run(UdpEndpoint &client, const ExchangeRequest &request,
                          const LineSink &appendLine)
{
    if (m_running)
        throw ConsoleError(QStringLiteral("Es läuft bereits ein Sendevorgang"));
    // Set only after the check above, so a refused nested call leaves the outer exchange's flag
    // alone; a throw further down clears it too.
    RunningFlag running(m_running);

    client.setActive(false);
    client.setHost(request.host);
    // A bad port text throws here, before anything is logged or sent.
    client.setPort(portFromText(request.port));

    const QByteArray datagram = commandDatagram(request.fields);
    appendLine(sendLine(datagram, client.host(), client.port()));
    client.send(datagram);

    const QByteArray answer = client.receive(kUseReceiveTimeout);
    appendLine(answer.isEmpty() ? noAnswerLine(client.receiveTimeout()) : answerLine(answer));
}

} // namespace console
