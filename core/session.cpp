#include "core/session.h"

#include "core/errors.h"
#include "core/udpendpoint.h"

#include <optional>

namespace core {

ExchangeSession::ExchangeSession(UdpEndpoint &endpoint, Hooks hooks)
    : m_endpoint(endpoint), m_hooks(std::move(hooks))
{
}

void ExchangeSession::send()
{
    if (m_running) {
        // The waiting exchange keeps its endpoint; this press runs once after it. Further
        // presses add nothing; a close drops it.
        if (!m_closePending)
            m_sendPending = true;
        return;
    }
    do {
        m_sendPending = false;
        runOne();
        if (m_closePending) {
            // A closing window shows no box and sends nothing more.
            m_closePending = false;
            m_sendPending = false;
            m_portPending = false;
            m_hooks.close();
            return;
        }
        if (m_portPending) {
            m_portPending = false;
            applyPort(m_pendingPortText);
        }
        if (m_hooks.finished)
            m_hooks.finished();
    } while (m_sendPending);
}

void ExchangeSession::runOne()
{
    const ExchangeRequest request = m_hooks.request();
    const std::shared_ptr<const AnswerRule> rule =
        m_hooks.answerRule ? m_hooks.answerRule() : nullptr;
    std::exception_ptr failure;
    m_running = true;
    if (m_hooks.busy)
        m_hooks.busy(true);
    ExchangeOutcome outcome;
    try {
        runExchange(m_endpoint, request, m_hooks.appendLine, outcome, rule.get());
        m_lastOutcome = outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_hooks.busy)
        m_hooks.busy(false);  // before the error box
    m_running = false;
    const std::optional<Failure> failed =
        failure ? std::optional<Failure>(failureOf(failure)) : std::nullopt;
    if (m_hooks.recorded)
        m_hooks.recorded(exchangeRecord(request, outcome, failed ? &*failed : nullptr));
    if (failed)
        m_hooks.showError(failed->message);
}

void ExchangeSession::changePort(const QString &text)
{
    if (m_running) {
        m_portPending = true;
        m_pendingPortText = text;
        return;
    }
    applyPort(text);
}

void ExchangeSession::applyPort(const QString &text)
{
    // One block: a failure skips the steps after it and leaves what the steps before it did.
    try {
        // A number outside 0..65535 would be stored, shown and later sent to its low 16 bits;
        // it is refused like any text that is no number.
        const qint32 n = portFromText(text);
        m_endpoint.setActive(false);
        m_endpoint.setPort(n);
        m_endpoint.setActive(true);
        m_hooks.portApplied(n);
    } catch (...) {
        m_hooks.showMessage(QStringLiteral("Keine Zahl zwischen 0 und 9999"));
    }
}

bool ExchangeSession::requestClose()
{
    if (!m_running)
        return true;
    m_closePending = true;
    m_sendPending = false;
    return false;
}

} // namespace core
