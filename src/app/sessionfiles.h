#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimer>

#include <cstdint>

// The files a session is kept in, named on the command line: the session log
// (--log, every line of both logs with its time) and the capture (--capture, every
// received byte as it came).

// Opens `path` for appending, never truncating, creating it with mode 0644 (less the
// umask). The descriptor, or -1 with errno set.
int OpenSessionFile(const QByteArray &path);

// Whether two open descriptors are the same regular file: the log's lines would be
// mixed into the capture's bytes.
bool SameRegularFile(int fd1, int fd2);

// A file that is only appended to. What is appended waits in memory and is written
// once the event loop comes round (or at once when much has piled up), so a batch of
// receive events costs one write and not one each.
//
// A write that fails is reported once (failed()), and the file takes nothing more
// from then on: it holds everything up to the failure and no later part with a gap
// before it.
class SessionFile : public QObject {
    Q_OBJECT
public:
    // Takes over `fd`. `name`: the file as the user named it, for the report.
    SessionFile(int fd, const QString &name, QObject *parent = nullptr);
    // Writes what waits and closes the file; a failure then goes to standard error,
    // since nothing is on screen any more to show it.
    ~SessionFile() override;
    SessionFile(const SessionFile &) = delete;
    SessionFile &operator=(const SessionFile &) = delete;

    void append(QByteArrayView bytes);
    // Writes what waits now.
    void flush();

signals:
    void failed(const QString &message);

private:
    void fail(int error);

    int m_fd;
    QString m_name;
    QByteArray m_waiting;
    QTimer m_timer;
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
