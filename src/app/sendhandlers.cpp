// The window's side of sending: the send lines' filter, the Send buttons and
// auto-send. The work itself is the sending module's; these only wire it to the
// controls.
#include "app/mainfrm.h"

#include "app/windowtexts.h"
#include "formats/sendtext.h"
#include "sending/sendtimer.h"
#include "ui_mainfrm.h"

TQuorvelMainFrm::SendLine *TQuorvelMainFrm::lineOf(const QObject *control)
{
    for (SendLine &line : m_lines) {
        if (control == line.edit || control == line.sendButton || control == line.autoButton
            || control == line.timer)
            return &line;
    }
    return nullptr;
}

void TQuorvelMainFrm::editSend1Change()
{
    filterSendLine(m_lines[0]);
}

void TQuorvelMainFrm::editSend2Change()
{
    filterSendLine(m_lines[1]);
}

void TQuorvelMainFrm::filterSendLine(SendLine &line)
{
    const QString text = line.edit->text();
    // Cut back to the longest passing beginning in one step; a text that passes is
    // not set again, so the caret stays where it is.
    const qsizetype keep = AcceptedSendTextLength(text, sendFormat, m_codePage);
    if (keep != text.size())
        line.edit->setText(text.left(keep));
}

void TQuorvelMainFrm::SendText(const QString &text)
{
    SendLock::Hold hold = sendLock.take();
    if (!hold)
        return; // the window has closed, or a send waits for the device
    m_send.start(text, sendFormat, std::move(hold));
}

void TQuorvelMainFrm::SendButtonClick(QObject *sender)
{
    SendLine *line = lineOf(sender);
    if (!line || sender != line->sendButton || m_send.waiting())
        return;
    SendText(TrimSendText(line->edit->text()));
    // Only reached when the send did not fail at once. A send that waits empties the
    // line once it has gone out, and not at all if it fails or is cancelled.
    if (m_send.waiting())
        m_emptyWhenSent = line->edit;
    else
        line->edit->setText(QString());
}

void TQuorvelMainFrm::sendEnded()
{
    m_emptyWhenSent = nullptr;
}

void TQuorvelMainFrm::AutoSend(QObject *sender)
{
    SendLine *line = lineOf(sender);
    if (!line || sender != line->autoButton)
        return;
    const bool start = !*line->running;
    line->autoButton->setText(start ? WindowText::AutoStop : WindowText::AutoStart);
    *line->running = start;
    line->timer->setEnabled(start);
    line->sendButton->setEnabled(!start);
    line->edit->setEnabled(!start);
}

void TQuorvelMainFrm::editTimeChange()
{
    // Both timers always get the same interval; the text is read once, so a bad
    // text changes neither.
    const std::uint32_t interval = IntervalFromText(ui->editTime->text());
    for (SendLine &line : m_lines)
        line.timer->setInterval(interval);
}

void TQuorvelMainFrm::tmrSendTimer1Timer()
{
    sendLineTick(m_lines[0]);
}

void TQuorvelMainFrm::tmrSendTimer2Timer()
{
    sendLineTick(m_lines[1]);
}

void TQuorvelMainFrm::sendLineTick(const SendLine &line)
{
    if (deviceLost())
        return; // the line keeps running, and sends again once the device is back
    const QString text = line.edit->text();
    if (!text.isEmpty())
        SendText(text); // untrimmed: the line's blanks are part of what is sent
}
