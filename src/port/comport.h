#pragma once

#include "port/porterror.h"
#include "port/linesettings.h"
#include "port/portline.h"
#include "port/portreader.h"
// Not used here, but where lock files go comes with the port for its users (a
// test sets it).
#include "port/uucplock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ConnectAttempt;
class QSocketNotifier;
class QTimer;

// One serial port, on a line of the kind its device names (LineKindOf: a terminal
// device, or a port on another machine), opened with the line settings it was given
// and raw bytes; writes never wait. The line is given back as it was found.
// Lives on the user-interface thread and emits every signal there, so none overlaps
// any other handler. While open, a reader thread of its own takes each arrival off
// the line as it comes (one blocking read per arrival on a descriptor of its own, as
// a bare read loop makes) and hands what it read to this thread about once a frame:
// every read stays its own RxChar, in order, but the user-interface thread wakes 30
// times a second instead of once per arrival.
class TComPort : public QObject {
    Q_OBJECT
public:
    // devicePath: the bytes handed to open(2), unchanged. A device's name need not be
    // text in any encoding; it is what the command line or a link gave.
    explicit TComPort(QByteArray devicePath, LineSettings settings = {}, QObject *parent = nullptr);
    // A path held as text (a pseudo-terminal's name), encoded as file names are.
    explicit TComPort(const QString &devicePath, LineSettings settings = {}, QObject *parent = nullptr);
    ~TComPort() override; // closes an open port, dropping what it read and had not handed out

    // The serial ports there are, offered in the hint when the device is missing.
    using PortLister = LineRequest::PortLister;
    void setPortLister(PortLister lister) { m_portLister = std::move(lister); }

    // Does nothing when open. A device named rfc2217://HOST:PORT or socket://HOST:PORT
    // is a port on another machine, reached over TCP; everything else is a terminal
    // device (LineKindOf). On failure raises EComPort and leaves the port closed,
    // the line as it was found. A setting the driver does not keep fails as
    // "SetCommState function failed" (code 22) with the setting named in the hint. A
    // path that is no serial line (not a terminal, or the master side of a
    // pseudo-terminal) is refused as "Unable to open com port" with ENOTTY (EISDIR for
    // a directory) and a hint that says what it is.
    // Virtual so that a test can stand in a port whose open returns without opening.
    virtual void Open();
    // A port on another machine opens in two steps, so that no wait of the network (a
    // name slow to resolve, a machine that does not answer, a server slow to answer
    // the negotiation) holds this thread: BeginOpen starts a try that reaches the
    // server and sets the line away from it, and once the try has finished, OpenOn
    // opens the port on the line it made. BeginOpen returns null for a kind of line
    // that opens at once (a terminal device), which Open opens, and while open; it
    // raises what Open raises before anything is waited for (a setting no line takes,
    // a malformed address).
    ConnectAttempt *BeginOpen(QObject *parent) const;
    // Opens the port on the line the finished `attempt` made, or raises what the try
    // raised, with Open's failures. A port open already drops the line.
    void OpenOn(ConnectAttempt &attempt);
    // Does nothing when closed. What the port has read and not handed out yet is
    // handed out first, one RxChar each, before Close returns (Connected() still holds
    // meanwhile, but a write then fails with EBADF); bytes still in the driver and
    // unsent bytes are dropped. Always releases the device, even one that has
    // vanished, with the line settings it was found with; never raises. A watch error
    // not reported yet is not reported: the port is closed on purpose.
    void Close() noexcept;
    bool Connected() const { return m_line != nullptr; }
    // What the user should know of the open port that is no failure (a server that
    // did not answer for the modem lines), or empty.
    QString Notice() const;

    // Writes every byte or raises "WriteFile function failed": a write that cannot
    // finish within WriteTimeout(size) or finishes short is a failure. Waits for the
    // device meanwhile, with flow control for as long as it holds the bytes back: the
    // window uses BeginWrite.
    qint64 WriteStr(QByteArrayView data);

    // Writes every byte without waiting for the device: what the driver takes at once
    // is written now, the rest from the event loop as the device takes it. Returns
    // true when every byte went out at once. Otherwise the write is under way until
    // exactly one of WriteDone and WriteFailed comes (WriteFailed with the time-out,
    // code 110, when it cannot finish within WriteTimeout(size)), or AbortWrite.
    // Bytes the driver has taken stay there to go out, also when the write fails.
    // Raises "WriteFile function failed" when the write fails at once, or when a
    // write is already under way (code 16).
    bool BeginWrite(QByteArray data);
    // Ends the write under way, if any, without a signal; what was written stays
    // written, the rest is dropped.
    void AbortWrite() noexcept;
    bool Writing() const { return !m_outgoing.isEmpty(); }
    // Bytes of the write under way that the device has taken.
    qint64 BytesWritten() const { return m_written; }
    // Takes at most `count` bytes of what the last RxChar announced; never waits for
    // more. Bytes left untaken are announced again with the next arrival.
    QByteArray ReadStr(qint32 count);
    // When the bytes last returned by ReadStr were read off the line, in ms since the
    // epoch (the wall clock): a chunk may reach the window up to a frame later.
    qint64 ReadTime() const { return m_pendingTime; }

    // The time-out of a write of `bytes` on this port's line; none with flow control.
    std::optional<std::chrono::milliseconds> WriteTimeout(qsizetype bytes) const;

    // What the user-interface thread waits for between handovers of received chunks,
    // at most: a frame at 30 Hz.
    static constexpr std::chrono::milliseconds kHandoverInterval{33};

signals:
    // Bytes wait in the input queue; count > 0. Emitted once per arrival, at most
    // kHandoverInterval after the arrival was read.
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
    // The reader's hand-over timer went off.
    void chunksRead();
    // Raises when no line takes the settings, before anything is opened.
    void refuseUnusableSettings() const;
    LineRequest request() const;
    // The port is open on `line`, once its reader has started.
    void openOn(std::unique_ptr<PortLine> line);
    void closeDevice(bool handOut) noexcept;
    // Emits RxChar for each chunk the reader has read, in order. At a hand-over
    // (atHandOver): the chunks of one batch, and then the reader's error if it stopped
    // on one; at Close: every chunk left, and no error. Handlers may close the port.
    void deliver(bool atHandOver);
    void onWritable();
    // The write notifier and the time-out for `bytes` start.
    void startWriting(qsizetype bytes);
    // The line asked for this thread's time (PortLine::eventFd): answers to send,
    // or a hold on the sends that began or ended.
    void serviceLine();
    void failWrite(int code);
    // The line, while it takes writes; raises EBADF otherwise.
    PortLine &writableLine() const;

    QByteArray m_path;
    LineSettings m_settings;
    PortLister m_portLister;
    std::unique_ptr<PortLine> m_line; // while open
    std::unique_ptr<PortReader> m_reader; // while open
    bool m_closing = false;
    // The batch being handed out, the next of its chunks, and the error reading
    // stopped on, said once the batches before it are out.
    PortReader::Batch m_batch;
    std::size_t m_batchNext = 0;
    std::optional<PortReader::Failure> m_failure;
    QSocketNotifier *m_handOverNotifier = nullptr; // while open
    // On while a write is under way, or answers to a server wait for room.
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_lineNotifier = nullptr; // while open on a line that asks for time
    QTimer *m_writeDeadline = nullptr;
    QByteArray m_outgoing; // the write under way, all of it
    qint64 m_written = 0;
    // The chunk announced by the last RxChar that ReadStr has not taken yet, and when
    // its newest bytes were read.
    QByteArray m_pending;
    qint64 m_pendingTime = 0;

public:
    // Another device and line for the next Open, as the constructor takes them. Only
    // while closed: an open port keeps what it opened with and returns false.
    bool setDevice(QByteArray devicePath, LineSettings settings);
    // The device the next Open opens, or the open one, as it was given.
    const QByteArray &DevicePath() const { return m_path; }
    // The open device has hung up (it vanished, or its far end went): writes fail,
    // and the reader's Error follows. False while closed.
    bool HungUp() const;
};
