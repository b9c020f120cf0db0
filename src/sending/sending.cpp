// The window's sending: the send operation, the Send buttons and auto-send.
#include "codepage.h"
#include "comport.h"
#include "loglines.h"
#include "mainfrm.h"
#include "sendtext.h"
#include "sendtimer.h"
#include "ui_mainfrm.h"

void TQuorvelMainFrm::SendText(const QString &text)
{
    // Taken before the text is looked at and given back on every way out, including an exception
    // from WriteStr.
    std::lock_guard lock(*sendLock);
    if (text.isEmpty())
        return;
    const QByteArray bytes = SendTextToBytes(text, sendFormat, m_codePage);
    comSerial->WriteStr(bytes); // all of them, or it raises and nothing is logged
    ui->memoSendDataView->addLine(SendLogLine(text, bytes.size()));
}

void TQuorvelMainFrm::SendButtonClick(QObject *sender)
{
    // Pairs each field with its own button and skips the other pair, so a click on btnSend2 sends
    // and clears editSend2 alone.
    for (QLineEdit *edit : {ui->editSend1, ui->editSend2}) {
        if (sender != (edit == ui->editSend1 ? ui->btnSend1 : ui->btnSend2))
            continue;
        SendText(TrimSendText(edit->text()));
        edit->setText(QString()); // only reached when the send returned normally
    }
}

void TQuorvelMainFrm::AutoSend(QObject *sender)
{
    // running is a reference, so the write below changes the window's own flag although the loop
    // copies each Line.
    struct Line {
        QPushButton *autoButton;
        bool &running;
        SendTimer *timer;
        QPushButton *sendButton;
        QLineEdit *edit;
    };
    for (Line line : {Line{ui->btnAutoStart1, autoSend1On, tmrSendTimer1, ui->btnSend1, ui->editSend1},
                      Line{ui->btnAutoStart2, autoSend2On, tmrSendTimer2, ui->btnSend2, ui->editSend2}}) {
        if (sender != line.autoButton)
            continue;
        // A click flips the state: with running false, start is true, the timer goes on, and the
        // field and Send button are barred until the next click.
        const bool start = !line.running;
        line.autoButton->setText(start ? QStringLiteral("Auto Stop") : QStringLiteral("Auto Start"));
        line.running = start;
        line.timer->setEnabled(start);
        line.sendButton->setEnabled(!start);
        line.edit->setEnabled(!start);
    }
}

void TQuorvelMainFrm::editTimeChange()
{
    // IntervalFromText throws on text that is no number before either timer is touched, so both
    // keep their old interval.
    tmrSendTimer1->setInterval(IntervalFromText(ui->editTime->text()));
    tmrSendTimer2->setInterval(IntervalFromText(ui->editTime->text()));
}

void TQuorvelMainFrm::tmrSendTimerTimer(int line)
{
    const QString text = (line == 1 ? ui->editSend1 : ui->editSend2)->text();
    if (!text.isEmpty())
        SendText(text); // untrimmed: the line's blanks are part of what is sent
}
