#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimer>

#include <cstdint>

class QSocketNotifier;

// The files a session is kept in, named on the command line: the session log
// (--log, every line of both logs with its time) and the capture (--capture, every
// received byte as it came).

// Opens `path` for appending, never truncating, creating it with mode 0644 (less the
// umask), without waiting: a pipe nobody reads fails at once (ENXIO) instead of
// waiting for a reader, and a device with no carrier opens all the same. The
// descriptor, or -1 with errno set.
int OpenSessionFile(const QByteArray &path);

// The one line that says why `path` could not be opened with `error`, naming it.
QByteArray SessionFileOpenError(const QByteArray &path, int error);

// Why the session files on `logFd` and `captureFd` (-1: not asked for) cannot be
// kept, or empty: the two are one file (text mixed into raw bytes), or either is
// the port's `device` (which the port would read back as received data; empty: no
// device to compare, as the built-in loopback is made later).
QByteArray RefuseSessionFiles(const QByteArray &device, int logFd, int captureFd);
// Why the session file that `option` names cannot be kept with the port's `device`,
// which it is.
QByteArray SessionFileIsTheDevice(const char *option, const QByteArray &device);

// A file that is only appended to, never waited for. What is appended waits in
// memory and is written once the event loop comes round (or at once when much has
// piled up), so a batch of receive events costs one write and not one each.
//
// A pipe or terminal whose reader is slow is written as it takes bytes; what it has
// not taken yet waits, up to a bound. A write that fails, or a reader that stops
// taking data while the bound is full, is reported once (failed()), and the file
// takes nothing more from then on: it holds everything up to the failure and no
// later part with a gap before it. A file of lines never ends in part of a line.
class SessionFile : public QObject {
    Q_OBJECT
public:
    // What the file holds: bytes as they came, or lines that each end in a line feed
    // and hold no other.
    enum class Holds { Bytes, Lines };

    // Takes over `fd`. `name`: the file as the user named it, for the report.
    SessionFile(int fd, const QString &name, Holds holds = Holds::Bytes, QObject *parent = nullptr);
    // Writes what waits and closes the file, giving a reader that takes nothing a
    // moment and no more; a failure then goes to standard error, since nothing is on
    // screen any more to show it.
    ~SessionFile() override;
    SessionFile(const SessionFile &) = delete;
    SessionFile &operator=(const SessionFile &) = delete;

    // For a file of lines, `bytes` are whole lines.
    void append(QByteArrayView bytes);
    // Writes what waits now, as far as the file takes it without waiting.
    void flush();
    // Whether `path` names this file.
    bool isFile(const QByteArray &path) const;

signals:
    void failed(const QString &message);

private:
    void wrote(qsizetype from, qsizetype count);
    void fail(const QString &reason);
    void failWriting(int error);
    void failStopped();
    void report(const QString &message);
    void writeLastBytes();

    int m_fd;
    QString m_name;
    Holds m_holds;
    QByteArray m_waiting;
    // Of a file of lines: the bytes of the line in hand written already.
    qsizetype m_lineWritten = 0;
    QTimer m_timer;
    QSocketNotifier *m_writable = nullptr; // once the file has not taken bytes
    bool m_failed = false;
    bool m_closing = false;
};

// Which log a line of the session log belongs to.
enum class SessionLogKind { Send, Receive };

// One line of the session log, as UTF-8:
//   2026-12-15T14:03:07.123+01:00 <TAB> receive <TAB> Receive Data : 41<CR><LF> : 4 Bytes <LF>
// when it happened (LocalTimeText), "send" or "receive", and the line as the log
// shows it: marks in place of control bytes, tabs and line breaks, so that no field
// holds a tab and no line a line break.
QByteArray SessionLogLine(std::int64_t msSinceEpoch, SessionLogKind log, QStringView line);
