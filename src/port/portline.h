#pragma once

#include "port/linesettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ConnectAttempt;
class PortSource;
class QObject;

// One open line of a port, of whichever kind: a terminal device, a connection to a
// server of serial ports. The port (TComPort) holds one and does the rest itself,
// the same for every kind: the reader thread and the hand-over once a frame, the
// non-blocking writes with their time-outs, the signals to the window. A line is
// open from its making (its kind's open, or a ConnectAttempt) to its end, which
// gives it back as it was found and never waits for the device or the server.
//
// The line signals (DTR, RTS, BREAK; CTS, DSR, DCD, RI) belong here, as methods of
// every kind: ioctls on a terminal device, SET-CONTROL and NOTIFY-MODEMSTATE over
// RFC 2217, and over socket://, which carries none, a refusal in the line's words.
class PortLine {
public:
    virtual ~PortLine() = default;

    // What the port waits on for room to write (POLLOUT) and watches for a hang-up
    // (POLLHUP, POLLERR); non-blocking.
    virtual int fd() const = 0;
    // What the reader reads: the user's bytes as they arrive. Once, before any write.
    virtual std::unique_ptr<PortSource> source() = 0;

    // Writes what the line takes now from `data`, the rest of the write under way, and
    // returns how many of its bytes went out; 0 when it takes nothing. Raises
    // "WriteFile function failed" on a failure that waiting would not mend.
    virtual qsizetype writeSome(QByteArrayView data) = 0;
    // A new write begins, or the last one ended: whatever the line still owed for it
    // is no longer that write's.
    virtual void beginWrite() noexcept {}
    // Drops what waits on the line both ways, without waiting; the line ends next.
    virtual void purge() noexcept = 0;

    // What the user should know of a line that works all the same (a server that did
    // not answer for the modem lines), or empty.
    virtual QString notice() const { return {}; }

    // A line whose far end talks to it beside the user's bytes (a server's commands)
    // asks the port's thread for time through eventFd(), readable when service() has
    // something to do: answers to send, a hold on the sends that began or ended.
    // service() sends what the line takes now and never raises. -1: a line that
    // never asks.
    virtual int eventFd() const { return -1; }
    virtual void service() noexcept {}
    // The far end holds the sends back: writeSome takes nothing until it lets go, and
    // eventFd() says when it does.
    virtual bool suspended() const { return false; }
    // Bytes of the line's own wait for room on it (answers to the far end).
    virtual bool owes() const { return false; }
};

// What a port asks of the line it opens: the device as it was given, the line
// settings (checked already: LineSettingsProblem has nothing against them), and the
// serial ports there are, for the hint when the device is missing.
struct LineRequest {
    using PortLister = std::function<QStringList()>;
    QByteArray device;
    LineSettings settings;
    PortLister lister;
};

// How one kind of line is opened. Both ways raise EComPort, as TComPort::Open says.
class LineKind {
public:
    virtual ~LineKind() = default;
    // Opens the line now, waiting for whatever it waits for.
    virtual std::unique_ptr<PortLine> open(const LineRequest &request) const = 0;
    // Starts opening the line away from the calling thread, for a kind whose open may
    // wait long (for the network); null for a kind that opens at once.
    virtual ConnectAttempt *beginOpen(const LineRequest &, QObject *) const { return nullptr; }
    // The device is a file that comes and goes, and its return can be watched for.
    virtual bool inFileSystem() const = 0;
};

// The kind of line `device` names. The one place where that is decided.
const LineKind &LineKindOf(const QByteArray &device);
