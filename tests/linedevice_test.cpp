// Talking to a device that reads commands line by line: the ending of text sends,
// Enter to send, and the lines' earlier sends brought back with Up and Down.
#include "app/sessionstore.h"
#include "formats/codepage.h"
#include "support/input.h"
#include "support/sessiondialogtest.h"
#include "support/windowtest.h"

namespace {

// Each test keeps its history in a settings file of its own, made before the window
// reads it.
struct OwnConfig {
    PrivateConfig config;
};

} // namespace

class LineDeviceTest : public OwnConfig, public WindowTest {
protected:
    void SetUp() override { connectPort(); }

    QLineEdit *edit(int line) const { return line == 1 ? ui.editSend1 : ui.editSend2; }

    void sendWithEnter(int line, const QString &text)
    {
        edit(line)->setText(text);
        sendKey(edit(line), Qt::Key_Return);
    }

    void press(int line, int key) { sendKey(edit(line), key); }
};

TEST_F(LineDeviceTest, TheEndingFollowsEveryTextSendAndNoHexSend)
{
    const struct {
        LineEnding ending;
        QByteArray bytes;
        QString shown;
    } endings[] = {
        {LineEnding::None, "", ""},
        {LineEnding::Cr, "\r", "<CR>"},
        {LineEnding::Lf, "\n", "<LF>"},
        {LineEnding::CrLf, "\r\n", "<CR><LF>"},
    };
    for (const auto &e : endings) {
        SCOPED_TRACE(e.shown.toStdString());
        window->EndTextSendsWith(e.ending);
        ui.memoSendDataView->clearLines();

        // Once: after the trim, so a pasted "AT\r\n" does not end twice.
        click(ui.RadioButton2);
        ui.editSend1->setText(QStringLiteral(" AT\r\n"));
        click(ui.btnSend1);
        const QByteArray once = "AT" + e.bytes;
        EXPECT_EQ(device.receive(once.size() + 1, std::chrono::milliseconds(300)), once);
        // A line of blanks sends nothing, not a lone ending.
        ui.editSend1->setText(QStringLiteral("   "));
        click(ui.btnSend1);
        EXPECT_EQ(device.receive(1, std::chrono::milliseconds(100)), QByteArray());

        // Automatic: the line untrimmed, then the ending, at every tick.
        ui.editSend2->setText(QStringLiteral(" x"));
        click(ui.btnAutoStart2);
        const QByteArray tick = " x" + e.bytes;
        const QByteArray ticks = device.receive(2 * tick.size(), std::chrono::milliseconds(1000));
        click(ui.btnAutoStart2);
        pause(150);
        device.drain();
        EXPECT_TRUE(ticks.startsWith(tick + tick)) << ticks.toHex(' ').constData();

        // HEX: exactly the typed bytes.
        click(ui.RadioButton1);
        ui.editSend1->setText(QStringLiteral("41 54"));
        click(ui.btnSend1);
        EXPECT_EQ(device.receive(3, std::chrono::milliseconds(300)), QByteArray("AT"));

        const QStringList log = sendLog();
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log.first(), QStringLiteral("Send Data = AT%1 : %2 Bytes").arg(e.shown).arg(once.size()));
        EXPECT_EQ(log.at(1), QStringLiteral("Send Data =  x%1 : %2 Bytes").arg(e.shown).arg(tick.size()));
        EXPECT_EQ(log.last(), "Send Data = 41 54 : 2 Bytes");
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(LineDeviceTest, EnterIsTheSendButtonWhileThatIsEnabled)
{
    click(ui.RadioButton2);
    window->EndTextSendsWith(LineEnding::Cr);
    sendWithEnter(2, QStringLiteral(" AT "));
    EXPECT_EQ(device.receive(4, std::chrono::milliseconds(300)), QByteArray("AT\r"));
    EXPECT_EQ(sendLog(), QStringList({QStringLiteral("Send Data = AT<CR> : 3 Bytes")}));
    EXPECT_EQ(ui.editSend2->text(), "");

    ui.btnSend1->setEnabled(false);
    sendWithEnter(1, QStringLiteral("AT"));
    EXPECT_EQ(device.receive(1, std::chrono::milliseconds(200)), QByteArray());
    EXPECT_EQ(ui.editSend1->text(), "AT");
    EXPECT_EQ(sendLog().size(), 1);
}

TEST_F(LineDeviceTest, UpAndDownGoThroughTheLinesOwnSendsAndBackToTheTypedText)
{
    for (const char *text : {"01", "02", "03", "03"})
        sendWithEnter(1, QString::fromLatin1(text));
    sendWithEnter(2, QStringLiteral("FF"));
    device.receive(5);

    ui.editSend1->setFocus();
    sendTyping(ui.editSend1, QStringLiteral("4"));
    QStringList seen;
    for (int key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
                    Qt::Key_Down}) {
        press(1, key);
        seen << ui.editSend1->text();
    }
    // The repeated "03" is kept once; the oldest and the typed text are where it stops.
    EXPECT_EQ(seen, QStringList({"03", "02", "01", "01", "02", "03", "4", "4"}));

    // An entry changed by the user is the text being typed from then on.
    press(1, Qt::Key_Up);
    sendKey(ui.editSend1, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    press(1, Qt::Key_Up);
    press(1, Qt::Key_Down);
    EXPECT_EQ(ui.editSend1->text(), "031");

    // Sent in another format, an entry comes back as the same bytes.
    click(ui.RadioButton2);
    ui.editSend2->clear();
    press(2, Qt::Key_Up);
    EXPECT_EQ(ui.editSend2->text(), QString(QChar(CodePage::kEscapeBase + 0xFF)));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(LineDeviceTest, HistoryKeepsTheLast100AcrossARestartAndOnlyWhatALineTakes)
{
    for (int i = 0; i < 103; ++i) {
        sendWithEnter(1, QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')));
        device.drain();
    }
    // A text longer than the history keeps is sent, and not kept.
    sendWithEnter(1, QString(4098, QLatin1Char('0')));
    EXPECT_EQ(device.receive(2049).size(), 2049);
    window.reset();

    WindowOnPty again;
    ASSERT_TRUE(again.connectPort());
    QLineEdit *line = again.ui.editSend1;
    sendKey(line, Qt::Key_Up);
    EXPECT_EQ(line->text(), "0066"); // 102, the last sent
    for (int i = 0; i < 120; ++i)
        sendKey(line, Qt::Key_Up);
    EXPECT_EQ(line->text(), "0003"); // the 100th most recent; the three before are gone

    // What the file holds is read with suspicion: an entry its own format refuses is
    // left out, even where it would pass once converted ("4G" would be "@").
    again.window.reset();
    SessionStore().setHistory(1, {{sfHex, "41"}, {sfHex, "4G"}, {sfAscii, "B"}}, CodePage::system());
    WindowOnPty third;
    ASSERT_TRUE(third.connectPort());
    ASSERT_TRUE(third.click(third.ui.RadioButton2));
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        sendKey(third.ui.editSend1, Qt::Key_Up);
        seen << third.ui.editSend1->text();
    }
    EXPECT_EQ(seen, QStringList({"A", "B", "B"}));
}
