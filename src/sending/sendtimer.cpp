#include "sending/sendtimer.h"

#include "formats/sendtext.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <stdexcept>

SendTimer::SendTimer(QObject *parent) : QObject(parent)
{
    // Auto-send is measured by the device at the other end: a coarse timer may drift
    // by 5% of the interval, a precise one keeps to the millisecond.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SendTimer::timeout);
}

void SendTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    apply();
}

void SendTimer::setInterval(std::uint32_t milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    apply();
}

void SendTimer::apply()
{
    if (!m_enabled || m_interval == 0) {
        m_timer.stop();
        return;
    }
    // QTimer holds an int; intervals beyond it (about 24.8 days) are as good as never.
    const auto capped = std::min<std::uint32_t>(m_interval, std::numeric_limits<int>::max());
    m_timer.start(int(capped)); // (re)starts the period now
}

std::uint32_t IntervalFromText(const QString &text)
{
    const QString trimmed = TrimSendText(text);
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    // Base 10: only an optional sign and digits, within the 32-bit range; no
    // thousands separators, no hexadecimal prefixes.
    if (!ok)
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid integer value").arg(trimmed).toStdString());
    return static_cast<std::uint32_t>(value);
}
