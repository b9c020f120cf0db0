/*
 * Drives a transfer through the hooks onStart, onByte, onDeadline and onEnd. start(), feed() and
 * cancel() note the time in m_now, which end() and deadline() count from, then run their step
 * under guarded() and return what it gathered in m_out. After the end, feed() goes to linger(),
 * which can only repeat the cancel.
 */
#include "transfer/transfer.h"

#include "transfer/blocks.h"

#include <exception>
#include <utility>

namespace transfer {

template <class Step>
QByteArray Transfer::guarded(Step step)
{
    try {
        step();
    } catch (const std::exception &error) {
        if (running())
            end(State::Failed, QString::fromUtf8(error.what()));
    }
    return std::exchange(m_out, {});
}

QByteArray Transfer::start(Time now)
{
    m_now = now;
    return guarded([&] { onStart(now); });
}

QByteArray Transfer::feed(QByteArrayView received, Time now)
{
    m_now = now;
    return guarded([&] {
        if (!running()) {
            linger(received, now);
            return;
        }
        for (char byte : received) {
            if (!running())
                return;
            onByte(byte, now);
        }
        // Checked after the bytes, so a byte handled late can still move the deadline through
        // wait().
        if (running() && now >= m_deadline)
            onDeadline(now);
    });
}

QByteArray Transfer::cancel(Time now)
{
    m_now = now;
    return guarded([&] {
        if (running())
            end(State::Cancelled, QStringLiteral("cancelled"));
    });
}

void Transfer::linger(QByteArrayView received, Time now)
{
    if (now >= m_lingerEnd)
        return;
    if (!received.isEmpty()) {
        m_lingerEnd = now + timing::linger;
        // Kept if already set, so a peer that never pauses can't put the cancel off: bytes at 0,
        // 50 and 100 ms get it at 100 ms.
        if (!m_cancelAgain)
            m_cancelAgain = now + timing::settle;
    }
    if (m_cancelAgain && now >= *m_cancelAgain) {
        m_cancelAgain.reset();
        write(QByteArray(timing::cancelBytes, control::CAN));
    }
}

std::optional<Time> Transfer::deadline() const
{
    if (running())
        return m_deadline;
    if (m_cancelAgain)
        return m_cancelAgain;
    if (m_lingerEnd > m_now)
        return m_lingerEnd;
    return std::nullopt;
}

void Transfer::end(State state, const QString &reason)
{
    m_state = state;
    m_reason = reason;
    if (state != State::Done && state != State::CancelledByPeer) {
        m_out.append(timing::cancelBytes, control::CAN);
        // Set without waiting for a byte, so even a silent peer is sent the cancel twice.
        m_cancelAgain = m_now + timing::settle;
        m_lingerEnd = m_now + timing::linger;
    }
    try {
        onEnd();
    } catch (const std::exception &error) {
        // An error from onEnd() spoils only a success; any other end keeps its first state and
        // reason.
        if (state == State::Done) {
            m_state = State::Failed;
            m_reason = QString::fromUtf8(error.what());
        }
    }
}

bool Transfer::peerCancels(char byte, const QString &who)
{
    if (byte != control::CAN) {
        m_cans = 0;
        return false;
    }
    if (++m_cans >= 2)
        end(State::CancelledByPeer, QStringLiteral("the %1 cancelled").arg(who));
    return true;
}

} // namespace transfer
