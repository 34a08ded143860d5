#include "core/runexchange.h"

#include "core/udpendpoint.h"


namespace core {

ExchangeRequest defaultRequest()
{
    return {defaultTargetHost(), defaultTargetPort(), defaultFields()};
}

QByteArray sendCommand(UdpEndpoint &client, const ExchangeRequest &request,
                       const LineSink &appendLine)
{
    client.setActive(false);
    client.setHost(request.host);
    client.setPort(portFromText(request.port));

    const QByteArray datagram = commandDatagram(request.fields);
    appendLine(sendLine(datagram, client.host(), client.port()));
    client.send(datagram);
    return datagram;
}

QString outcomeLine(const ExchangeOutcome &outcome, qint32 receiveTimeout)
{
    return outcome.answered ? answerLine(outcome.answer) : noAnswerLine(receiveTimeout);
}

ExchangeOutcome runExchange(UdpEndpoint &client, const ExchangeRequest &request,
                            const LineSink &appendLine)
{
    ExchangeOutcome outcome;
    outcome.datagram = sendCommand(client, request, appendLine);
    outcome.answer = client.receive(kUseReceiveTimeout);
    outcome.answered = !outcome.answer.isEmpty();
    appendLine(outcomeLine(outcome, client.receiveTimeout()));
    return outcome;
}

} // namespace core
