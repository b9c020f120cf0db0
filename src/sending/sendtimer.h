#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

// An auto-send timer: enabled or not, with an interval in milliseconds as an unsigned
// 32-bit count. An interval of 0 keeps an enabled timer silent (it does not tick
// until a non-zero interval is set); setting a new interval restarts a running
// period, setting the same one changes nothing. Missed ticks are not made up.
class SendTimer : public QObject {
    Q_OBJECT
public:
    explicit SendTimer(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    std::uint32_t interval() const { return m_interval; }
    void setInterval(std::uint32_t milliseconds);

signals:
    void timeout();

private:
    void apply();

    QTimer m_timer;
    bool m_enabled = false;
    std::uint32_t m_interval = 100;
};

class QString;

// The interval the interval field stands for: the trimmed text as a whole decimal
// 32-bit signed number, taken as an unsigned count with the same bits (a negative
// number is a very long interval). Throws std::invalid_argument with a message for
// the user when the text is no such number.
std::uint32_t IntervalFromText(const QString &text);
