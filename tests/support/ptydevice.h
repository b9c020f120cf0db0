#pragma once

// A pseudo-terminal as the serial device under test: the test holds the far end
// (the master) and hands the near end's path to the code under test.
#include <QByteArray>
#include <QString>

#include <chrono>

class PtyDevice {
public:
    PtyDevice(); // throws std::runtime_error when no pseudo-terminal can be had
    ~PtyDevice() { vanish(); }
    PtyDevice(PtyDevice &&other) noexcept;
    PtyDevice &operator=(PtyDevice &&) = delete;
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    QString path() const { return m_path; }
    int master() const { return m_master; }

    // The far end goes away, as a pulled adapter does.
    void vanish();

    // Throws std::runtime_error when the far end cannot write.
    void send(const QByteArray &bytes);

    // Sends XOFF as a device with software flow control does, and waits until the near
    // end holds its output back; false when it does not within two seconds. What the
    // near end writes meanwhile is dropped. XON (sent as any byte is) lets it go on.
    bool sendXoffAndWaitForTheStop();

    // What the near end wrote, until `count` bytes came or `wait` passed. Qt's events
    // go on meanwhile, so timers and the port's notifier keep working.
    QByteArray receive(qsizetype count, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

    // Everything waiting now, without waiting for more.
    QByteArray drain() { return receive(1 << 30, std::chrono::milliseconds(50)); }

private:
    int m_master = -1;
    QString m_path;
};
