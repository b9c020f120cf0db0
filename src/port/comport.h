#pragma once

#include "port/linesettings.h"
#include "port/uucplock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stdexcept>

class QSocketNotifier;
class QTimer;

// The serial port component's error: the failed step's text followed directly by
// " (win error code: N)", N being the errno of the call that failed. The hint, apart
// from the message, says what to do or who is in the way, when that is known.
class EComPort : public std::runtime_error {
public:
    EComPort(const char *step, int code, QString hint = {});
    int code() const noexcept { return m_code; }
    const QString &hint() const noexcept { return m_hint; }

private:
    int m_code;
    QString m_hint;
};

// One serial port over POSIX termios, opened exclusively (a UUCP lock file, flock and
// the exclusive flag) with the line settings it was given, raw bytes and reads that
// never wait.
// Lives on the user-interface thread; receiving is driven by a socket notifier on
// that thread, so its signals never overlap any other handler.
class TComPort : public QObject {
    Q_OBJECT
public:
    // devicePath: the bytes handed to open(2), unchanged. A device's name need not be
    // text in any encoding; it is what the command line or a link gave.
    explicit TComPort(QByteArray devicePath, LineSettings settings = {}, QObject *parent = nullptr);
    // A path held as text (a pseudo-terminal's name), encoded as file names are.
    explicit TComPort(const QString &devicePath, LineSettings settings = {}, QObject *parent = nullptr);
    ~TComPort() override; // closes an open port

    // The serial ports there are, offered in the hint when the device is missing.
    using PortLister = std::function<QStringList()>;
    void setPortLister(PortLister lister) { m_portLister = std::move(lister); }

    // Does nothing when open. On failure raises EComPort and leaves the port closed.
    // A setting the driver does not keep fails as "SetCommState function failed"
    // (code 22) with the setting named in the hint.
    // Virtual so that a test can stand in a port whose open returns without opening.
    virtual void Open();
    // Does nothing when closed. Drops unread and unsent bytes and always releases the
    // device, even one that has vanished; never raises.
    void Close() noexcept;
    bool Connected() const { return m_fd >= 0; }

    // Writes every byte or raises "WriteFile function failed": a write that cannot
    // finish within WriteTimeout(size) or finishes short is a failure. Waits for the
    // device meanwhile: the window uses BeginWrite.
    qint64 WriteStr(QByteArrayView data);

    // Writes every byte without waiting for the device: what the driver takes at once
    // is written now, the rest from the event loop as the device takes it. Returns
    // true when every byte went out at once. Otherwise the write is under way until
    // exactly one of WriteDone and WriteFailed comes (WriteFailed with the time-out,
    // code 110, when it cannot finish within WriteTimeout(size)), or AbortWrite.
    // Raises "WriteFile function failed" when the write fails at once, or when a
    // write is already under way (code 16).
    bool BeginWrite(QByteArray data);
    // Ends the write under way, if any, without a signal; what was written stays
    // written, the rest is dropped.
    void AbortWrite() noexcept;
    bool Writing() const { return !m_outgoing.isEmpty(); }
    // Bytes of the write under way that the device has taken.
    qint64 BytesWritten() const { return m_written; }
    // Reads at most `count` bytes that are already waiting; never waits for more.
    QByteArray ReadStr(qint32 count);

    static std::chrono::milliseconds WriteTimeout(qsizetype bytes);

signals:
    // Bytes wait in the input queue; count > 0. Emitted once per arrival.
    void RxChar(qint32 count);
    // An error found while watching the port (no handler of ours was running): the
    // count query failed or the device vanished. Emitted once; watching then stops
    // until the port is closed and opened again.
    void Error(const QString &message);
    // The write under way: more of it went out; all of it went out; it failed, with
    // the message of the failed step. Never emitted from inside BeginWrite.
    void WriteProgress(qint64 written);
    void WriteDone();
    void WriteFailed(const QString &message);

private:
    void onReadable();
    void onWritable();
    void failWrite(int code);
    // Writes what the driver takes now, from `data`; 0 when it takes nothing.
    // Raises on a failure that waiting would not mend.
    qsizetype writeSome(QByteArrayView data);
    void reportWatchError(const char *step, int code);
    void stopWatching();

    QByteArray m_path;
    LineSettings m_settings;
    PortLister m_portLister;
    UucpLock m_lock; // held while the port is open
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr; // on only while a write is under way
    QTimer *m_writeDeadline = nullptr;
    QByteArray m_outgoing; // the write under way, all of it
    qint64 m_written = 0;
    // Bytes taken off the line by the read that noticed them and not yet read by
    // ReadStr, which hands them out first.
    QByteArray m_pending;
};
