#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class ConnectAttempt;
class TComPort;

// Tells when a lost device may be back. One kind for each kind of device, chosen by
// WatchForReturn: a path is watched in the file system, which the device database
// fills as a device comes; whatever cannot be watched is simply tried again now and
// then by the Reconnector.
class DeviceReturnWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether the device is there to be opened at all; a kind that cannot tell says yes.
    virtual bool present() const = 0;

signals:
    // Something changed where the device appears: it may be back.
    void mayBeBack();
};

// The watch for the device a port opens, as the port was given it; owned by `parent`.
DeviceReturnWatch *WatchForReturn(const QByteArray &device, QObject *parent);

// Waits for a lost port's device and opens it again, with the same line settings,
// as soon as it is back. A device that is back but refuses to be opened (not yet
// given to the user's group, held by another program) is tried again until it opens
// or the waiting stops; why it refused is reported once per reason. A port on another
// machine is reached away from this thread (connected to and its line set), one try
// at a time, so that waiting for a machine or a server that does not answer never
// holds the window up. Knows no widget: the
// window reports what it tells.
class Reconnector : public QObject {
    Q_OBJECT
public:
    explicit Reconnector(TComPort &port, QObject *parent = nullptr);

    // Closes the port, which hands out what it had read, and waits for its device; the
    // first try to open it comes from the event loop. Does nothing while waiting.
    void start();
    // Waits no more; nothing is opened after it.
    void stop() noexcept;
    bool waiting() const { return m_watch != nullptr; }

    // How often a device is tried again when no change of the file system may tell of
    // its return: one that refused, one behind an address.
    static constexpr std::chrono::milliseconds kRetryInterval{1000};

signals:
    // The port is open again.
    void reopened();
    // The device is back but did not open: the port's message and its hint.
    void refused(const QString &message, const QString &hint);

private:
    void tryOpen();
    // The try to reach a port on another machine is over: the port opens on its
    // line, or tells why not.
    void attemptFinished();
    // Opens the port with `open` and tells what came of it.
    void settle(const std::function<void()> &open);

    TComPort &m_port;
    DeviceReturnWatch *m_watch = nullptr; // while waiting
    ConnectAttempt *m_attempt = nullptr; // while one is under way
    QTimer m_retry;
    QString m_refusal; // the last reason reported while waiting
};
