/*
 * Turns text into bytes, hands them to the port and reports the outcome by signals. start() either
 * finishes at once or keeps the hold, the text and the byte count until the port's WriteDone or
 * WriteFailed, or cancel(), ends the send. finish() clears those three, and the hold alone tells
 * whether a send is waiting.
 */
#include "sending/sendoperation.h"

#include "formats/loglines.h"
#include "formats/sendtext.h"
#include "port/comport.h"

SendOperation::SendOperation(TComPort &port, const CodePage &codePage, QObject *parent)
    : QObject(parent), m_port(port), m_codePage(codePage)
{
    connect(&m_port, &TComPort::WriteProgress, this,
            [this](qint64 written) { emit progress(written, m_byteCount); });
    // The lock is still held while `sent` and `failed` are handled, so nothing sends
    // in between; `ended` comes once it is free.
    connect(&m_port, &TComPort::WriteDone, this, [this] {
        if (!waiting())
            return;
        emit sent(SendLogLine(m_text, m_byteCount));
        finish();
    });
    connect(&m_port, &TComPort::WriteFailed, this, [this](const QString &message) {
        if (!waiting())
            return;
        emit failed(message);
        finish();
    });
}

void SendOperation::start(const QString &text, SendFormat format, SendLock::Hold hold)
{
    if (text.isEmpty())
        return;
    QByteArray bytes = SendTextToBytes(text, format, m_codePage);
    const qint64 count = bytes.size();
    if (m_port.BeginWrite(std::move(bytes))) { // raises when the write fails at once
        emit sent(SendLogLine(text, count));
        return;
    }
    // Reached only when the port still has bytes to write; on the earlier returns, or when
    // BeginWrite raises, the parameter's destructor gives the lock back.
    m_hold = std::move(hold);
    m_text = text;
    m_byteCount = count;
    emit startedWaiting();
}

qint64 SendOperation::bytesOut() const
{
    return m_port.BytesWritten();
}

void SendOperation::cancel()
{
    if (!waiting())
        return;
    m_port.AbortWrite();
    finish();
}

void SendOperation::finish()
{
    m_hold.release();
    m_text.clear();
    m_byteCount = 0;
    emit ended();
}
