// The window's side of sending: the send lines' filter, the Send buttons and
// auto-send. The work itself is the sending module's; these only wire it to the
// controls.
#include "app/mainfrm.h"

#include "app/windowtexts.h"
#include "formats/hexcodec.h"
#include "formats/sendtext.h"
#include "sending/sendtimer.h"
#include "ui_mainfrm.h"

namespace {

// The longest text kept: the file is written whole at every new entry, and a line's
// longest texts would make it megabytes.
constexpr qsizetype kSentTextLimit = 4096;
// Bytes a HEX line's tooltip spells out; a longer line shows its count after them.
constexpr qsizetype kSendTipBytes = 32;

} // namespace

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
        line.edit->setText(text.left(keep)); // runs this again on the kept text
    else
        showSendTip(line);
}

void TQuorvelMainFrm::showSendTip(SendLine &line)
{
    // Digits pair up across blanks, so the bytes a HEX line stands for are not
    // always the ones it seems to show. What Send writes is said while there is any.
    QString tip;
    if (sendFormat == sfHex) {
        const QByteArray bytes = SendTextToBytes(line.edit->text(), sfHex, m_codePage);
        if (!bytes.isEmpty()) {
            tip = QString::fromLatin1(BytesToSpacedHexText(QByteArrayView(bytes).first(qMin(bytes.size(), kSendTipBytes))));
            if (bytes.size() > kSendTipBytes)
                tip += QStringLiteral(" ...");
            tip += QStringLiteral(" : %1 bytes").arg(bytes.size());
        }
    }
    line.edit->setToolTip(tip);
}

void TQuorvelMainFrm::SendText(const QString &text)
{
    SendLock::Hold hold = sendLock.take();
    if (!hold)
        return; // the window has closed, or a send waits for the device
    m_send.start(WithLineEnding(text, sendFormat, m_lineEnding, m_codePage), sendFormat, std::move(hold));
}

void TQuorvelMainFrm::EndTextSendsWith(LineEnding ending)
{
    m_lineEnding = ending;
}

void TQuorvelMainFrm::sendFrom(SendLine &line, const QString &text)
{
    m_sendingFrom = &line;
    m_sendingText = text;
    try {
        SendText(text);
    } catch (...) {
        m_sendingFrom = nullptr;
        throw;
    }
    if (!m_send.waiting())
        m_sendingFrom = nullptr;
}

void TQuorvelMainFrm::rememberSent(SendLine &line, const QString &text)
{
    line.recalled = -1;
    const SentText sent{sendFormat, text};
    if (text.isEmpty() || text.size() > kSentTextLimit || (!line.history.isEmpty() && line.history.first() == sent))
        return;
    line.history.prepend(sent);
    if (line.history.size() > kSentHistoryLimit)
        line.history.resize(kSentHistoryLimit);
    // Written at once: what was sent is kept whichever way the program ends.
    SessionStore().setHistory(lineNumber(line), line.history, m_codePage);
}

void TQuorvelMainFrm::loadSentHistory(SendLine &line)
{
    // The file may have been edited, or written by a version with other limits: a
    // line never holds a text it could not take.
    for (SentText &sent : SessionStore().history(lineNumber(line), m_codePage)) {
        if (line.history.size() < kSentHistoryLimit && sent.text.size() <= kSentTextLimit
            && AcceptedSendTextLength(sent.text, sent.format, m_codePage) == sent.text.size())
            line.history.append(std::move(sent));
    }
}

bool TQuorvelMainFrm::recallSent(SendLine &line, int step)
{
    for (qsizetype i = line.recalled + step; i >= -1 && i < line.history.size(); i += step) {
        QString text = line.typed;
        if (i >= 0) {
            // An entry stands for its bytes: written in another format, it comes back
            // as the same bytes in this one, if the line can hold them.
            const SentText &sent = line.history.at(i);
            text = ConvertSendText(sent.text, sent.format, sendFormat, m_codePage);
            if (AcceptedSendTextLength(text, sendFormat, m_codePage) != text.size())
                continue;
        }
        if (line.recalled < 0)
            line.typed = line.edit->text();
        line.recalled = i;
        line.edit->setText(text);
        return true;
    }
    return false;
}

void TQuorvelMainFrm::SendButtonClick(QObject *sender)
{
    SendLine *line = lineOf(sender);
    if (!line || sender != line->sendButton || m_send.waiting())
        return;
    sendFrom(*line, TrimSendText(line->edit->text()));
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
    m_sendingFrom = nullptr;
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

void TQuorvelMainFrm::sendLineTick(SendLine &line)
{
    if (deviceLost())
        return; // the line keeps running, and sends again once the device is back
    const QString text = line.edit->text();
    if (!text.isEmpty())
        sendFrom(line, text); // untrimmed: the line's blanks are part of what is sent
}
