#include "app/sendprogress.h"

#include "app/waitingbox.h"
#include "app/windowtexts.h"
#include "sending/sendoperation.h"

#include <QProgressDialog>

SendProgress::SendProgress(SendOperation &send, QWidget *window)
    : QObject(window), m_send(send), m_window(window)
{
    m_delay.setSingleShot(true);
    // A send that goes out at the device's pace ends within this for short lines.
    m_delay.setInterval(kWaitingBoxAfter);
    connect(&m_delay, &QTimer::timeout, this, &SendProgress::show);
    connect(&m_send, &SendOperation::startedWaiting, &m_delay, qOverload<>(&QTimer::start));
    connect(&m_send, &SendOperation::progress, this, &SendProgress::update);
    connect(&m_send, &SendOperation::ended, this, &SendProgress::hide);
}

void SendProgress::show()
{
    if (!m_send.waiting() || m_box)
        return;
    m_box = NewWaitingBox(m_window);
    connect(m_box, &QProgressDialog::canceled, &m_send, &SendOperation::cancel);
    update(m_send.bytesOut(), m_send.byteCount());
    m_box->show();
}

void SendProgress::update(qint64 bytesOut, qint64 byteCount)
{
    if (!m_box)
        return;
    // The bar counts in bytes; a send line holds far fewer than an int can count.
    m_box->setMaximum(int(byteCount));
    m_box->setValue(int(bytesOut));
    m_box->setLabelText(WindowText::SendWaiting.arg(bytesOut).arg(byteCount));
}

void SendProgress::hide()
{
    m_delay.stop();
    if (!m_box)
        return;
    // Its canceled signal must not reach a send that has already ended.
    m_box->disconnect(&m_send);
    m_box->close();
}
