#pragma once

#include "formats/sendformat.h"
#include "sending/sendlock.h"

#include <QObject>
#include <QString>

class CodePage;
class TComPort;

// The send operation: the text of a send line becomes bytes by its format, the port
// takes all of them, and the send becomes one send log line. It knows no widget:
// the window hands it the text and shows the line it reports.
//
// A send never waits for the device on the caller's stack. What the device takes at
// once is written at once and the send ends inside start(); the rest goes out from
// the event loop while the window goes on (receiving, painting), and the send ends
// later with `sent`, `failed` or a cancel. It holds the send lock all that time, so
// no other send starts.
class SendOperation : public QObject {
    Q_OBJECT
public:
    SendOperation(TComPort &port, const CodePage &codePage, QObject *parent = nullptr);

    // Sends `text` as it is (untrimmed), holding `hold` until the send ends. An empty
    // text writes nothing and reports nothing. A send whose bytes all go out at once
    // emits `sent` before start returns. A write that fails at once raises EComPort:
    // nothing is reported, and the lock is given back.
    void start(const QString &text, SendFormat format, SendLock::Hold hold);

    // A send is waiting for the device.
    bool waiting() const { return bool(m_hold); }
    qint64 bytesOut() const;
    qint64 byteCount() const { return m_byteCount; }

    // Ends a waiting send for the user: no line, no error. Bytes already written stay
    // written.
    void cancel();

signals:
    // Every byte went out: the send log line.
    void sent(const QString &logLine);
    // The write failed after it started waiting: the port's message.
    void failed(const QString &message);
    // A send began to wait for the device; a waiting send took more bytes; a waiting
    // send ended, however it ended (after `sent` or `failed`).
    void startedWaiting();
    void progress(qint64 bytesOut, qint64 byteCount);
    void ended();

private:
    void finish();

    TComPort &m_port;
    const CodePage &m_codePage;
    SendLock::Hold m_hold; // held while waiting
    QString m_text;
    qint64 m_byteCount = 0;
};
