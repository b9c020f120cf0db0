#include "app/connectprogress.h"

#include "app/waitingbox.h"
#include "app/windowtexts.h"
#include "port/connectattempt.h"

ConnectProgress::ConnectProgress(QWidget *window) : QObject(window), m_window(window)
{
    m_delay.setSingleShot(true);
    // A server at hand answers well within this.
    m_delay.setInterval(kWaitingBoxAfter);
    connect(&m_delay, &QTimer::timeout, this, &ConnectProgress::show);
}

void ConnectProgress::start(ConnectAttempt *attempt)
{
    stop();
    m_attempt = attempt;
    connect(attempt, &ConnectAttempt::negotiationBegan, this, &ConnectProgress::update);
    m_delay.start();
}

void ConnectProgress::stop()
{
    m_delay.stop();
    if (m_attempt)
        m_attempt->disconnect(this);
    m_attempt = nullptr;
    if (!m_box)
        return;
    // Closing the box says canceled too: not to a Connect that has ended.
    m_box->disconnect(this);
    m_box->close();
}

void ConnectProgress::show()
{
    if (!m_attempt || m_box)
        return;
    m_box = NewWaitingBox(m_window);
    // No count to show: the bar only says the wait goes on.
    m_box->setRange(0, 0);
    connect(m_box, &QProgressDialog::canceled, this, &ConnectProgress::canceled);
    update();
    m_box->show();
}

void ConnectProgress::update()
{
    if (!m_box || !m_attempt)
        return;
    const QString &text = m_attempt->negotiating() ? WindowText::NegotiationWaiting : WindowText::ConnectWaiting;
    m_box->setLabelText(text.arg(m_attempt->where()));
}
