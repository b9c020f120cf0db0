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
    return guarded([&] { onStart(now); });
}

QByteArray Transfer::feed(QByteArrayView received, Time now)
{
    return guarded([&] {
        for (char byte : received) {
            if (!running())
                return;
            onByte(byte, now);
        }
        if (running() && now >= m_deadline)
            onDeadline(now);
    });
}

QByteArray Transfer::cancel()
{
    return guarded([&] {
        if (running())
            end(State::Cancelled, QStringLiteral("cancelled"));
    });
}

std::optional<Time> Transfer::deadline() const
{
    if (!running())
        return std::nullopt;
    return m_deadline;
}

void Transfer::end(State state, const QString &reason)
{
    m_state = state;
    m_reason = reason;
    if (state != State::Done && state != State::CancelledByPeer)
        m_out.append(timing::cancelBytes, control::CAN);
    try {
        onEnd();
    } catch (const std::exception &error) {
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
