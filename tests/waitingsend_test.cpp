// A send that the device does not take at once: the window goes on while it waits,
// no other send starts, and the user can end it.
#include "app/windowtexts.h"
#include "formats/sendtext.h"
#include "port/comport.h"
#include "port/loopback.h"
#include "support/farend.h"
#include "support/linefill.h"
#include "support/logcount.h"
#include "support/windowtest.h"

#include <QProgressDialog>

#include <cerrno>

namespace {

class WaitingSendTest : public WindowTest {
protected:
    // Connects and starts a send of "41" on line 1 that waits: the far end never
    // reads and the line toward it is full.
    void startAWaitingSend()
    {
        connectPort();
        ASSERT_EQ(fillTheLine(*access().port()), ETIMEDOUT) << "0: the line never filled";
        ui.editSend1->setText("41");
        click(ui.btnSend1);
        ASSERT_TRUE(access().sendWaiting());
    }

    QProgressDialog *cancelOffer() { return access().sendProgress()->box(); }
};

} // namespace

TEST_F(WaitingSendTest, TheWindowGoesOnWhileASendWaits)
{
    ui.editSend2->setText("42");
    startAWaitingSend();

    // Receiving, Data Clear and the interval field work as usual.
    device.send("ping");
    ASSERT_TRUE(waitFor([&] { return receiveLog().contains("Receive Data : ping : 4 Bytes"); }, 1000));
    click(ui.btnDataClear);
    EXPECT_TRUE(receiveLog().isEmpty());
    ui.editTime->setText("250");
    EXPECT_EQ(access().sendTimer(1)->interval(), 250u);

    // What would start another send or change what is sent takes no input.
    QTest::mouseClick(ui.btnSend2, Qt::LeftButton);
    QTest::mouseClick(ui.RadioButton2, Qt::LeftButton);
    ui.editSend2->setFocus();
    QTest::keyClicks(ui.editSend2, "43");
    QTest::keyClick(ui.btnSend2, Qt::Key_Space);
    EXPECT_EQ(ui.editSend2->text(), "42");
    EXPECT_TRUE(ui.RadioButton1->isChecked());
    EXPECT_EQ(access().currentSendFormat(), sfHex);
    EXPECT_EQ(ui.editSend1->text(), "41");
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // Once the far end reads, the send ends as a send does: logged, line emptied.
    EXPECT_EQ(device.receive(1 << 20, std::chrono::milliseconds(300)).right(1), "A");
    ASSERT_TRUE(waitFor([&] { return !access().sendWaiting(); }, 1000));
    EXPECT_EQ(sendLog(), QStringList({"Send Data = 41 : 1 Bytes"}));
    EXPECT_TRUE(ui.editSend1->text().isEmpty());
    // And the controls take input again.
    click(ui.btnSend2);
    EXPECT_EQ(device.receive(1), "B");
    EXPECT_EQ(sendLog().last(), "Send Data = 42 : 1 Bytes");
}

TEST_F(WaitingSendTest, TicksThatFallDueWhileASendWaitsAreSkippedNotQueued)
{
    ui.editSend2->setText("42");
    startAWaitingSend();
    ui.editTime->setText("10");
    click(ui.btnAutoStart2);
    pause(600); // some 60 ticks fall due
    EXPECT_TRUE(errors.isEmpty()) << "a second send was started: " << errors.join('\n').toStdString();
    EXPECT_TRUE(access().sendWaiting());

    // The far end reads: the waiting send goes out first, alone, then the ticks go on
    // at their pace, none made up.
    QByteArray got = device.drain();
    ASSERT_TRUE(waitFor([&] { return !access().sendWaiting(); }, 1000));
    pause(100);
    click(ui.btnAutoStart2);
    got += device.drain();
    ASSERT_TRUE(got.contains('A'));
    const QByteArray after = got.mid(got.indexOf('A'));
    EXPECT_EQ(after.count('A'), 1);
    EXPECT_EQ(after.count('B'), after.size() - 1);
    EXPECT_LE(after.count('B'), 25) << "ticks were queued behind the waiting send";
    ASSERT_FALSE(sendLog().isEmpty());
    EXPECT_EQ(sendLog().first(), "Send Data = 41 : 1 Bytes");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(WaitingSendTest, CancelIsOfferedAfterASecondAndEndsTheSendUnlogged)
{
    ui.editTime->setFocus();
    startAWaitingSend();
    ui.editTime->setFocus();
    pause(300);
    EXPECT_EQ(cancelOffer(), nullptr) << "offered before the send had waited a moment";
    ASSERT_TRUE(waitFor([&] { return cancelOffer() && cancelOffer()->isVisible(); }, 2000));
    EXPECT_EQ(cancelOffer()->labelText(), WindowText::SendWaiting.arg(0).arg(1));
    EXPECT_FALSE(cancelOffer()->isModal());
    EXPECT_EQ(QApplication::focusWidget(), ui.editTime) << "the offer took the focus";

    QTest::mouseClick(cancelOffer()->findChild<QPushButton *>(), Qt::LeftButton);
    EXPECT_FALSE(access().sendWaiting());
    EXPECT_TRUE(waitFor([&] { return cancelOffer() == nullptr; }, 1000));
    pause(1300); // past the time-out the send would have had
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(ui.editSend1->text(), "41") << "a send that did not go out keeps its line";
    EXPECT_TRUE(access().connected());
}

TEST_F(WaitingSendTest, DisConnectEndsTheWaitingSendFirst)
{
    startAWaitingSend();
    click(ui.btnConnect);
    EXPECT_FALSE(access().sendWaiting());
    EXPECT_FALSE(access().connected());
    EXPECT_EQ(receiveLog().last(), "DisConnect");
    pause(1300);
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(WaitingSendTest, TheCloseQuestionIsAskedAndYesEndsTheSend)
{
    startAWaitingSend();
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QTimer::singleShot(0, [answer] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(answer)->click();
        });
        const bool closed = window->close();
        EXPECT_EQ(closed, answer == QMessageBox::Yes);
        EXPECT_EQ(access().sendWaiting(), answer == QMessageBox::No);
    }
    pause(1300);
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(WaitingSendTest, AFarEndThatEchoesWhileItIsWrittenToGetsTheLongestLineWhole)
{
    connectPort();
    click(ui.RadioButton2);
    const QString line(int(kSendLineMaxBytes), QLatin1Char('e'));
    ui.editSend1->setText(line);
    FarEnd farEnd(device.master(), echoUntilStopped);
    farEnd.start();
    click(ui.btnSend1);
    ASSERT_TRUE(waitFor([&] { return receivedByteCount(receiveLog()) >= kSendLineMaxBytes; }, 5000))
        << receivedByteCount(receiveLog()) << " bytes came back";
    EXPECT_EQ(receivedByteCount(receiveLog()), kSendLineMaxBytes);
    ASSERT_TRUE(waitFor([&] { return !sendLog().isEmpty(); }, 1000));
    EXPECT_EQ(sendLog(), QStringList{QStringLiteral("Send Data = %1 : %2 Bytes").arg(line).arg(kSendLineMaxBytes)});
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

class LoopbackWaitingSendTest : public WindowTest {
protected:
    LoopbackWaitingSendTest() : WindowTest(new TComPort(loopback.path())) {}
    static inline LoopbackDevice loopback; // made before the window that opens it
};

TEST_F(LoopbackWaitingSendTest, TheLongestLineComesBackWhole)
{
    connectPort();
    click(ui.RadioButton2);
    const QString line(int(kSendLineMaxBytes), QLatin1Char('L'));
    ui.editSend1->setText(line);
    click(ui.btnSend1);
    ASSERT_TRUE(waitFor([&] { return receivedByteCount(receiveLog()) >= kSendLineMaxBytes; }, 5000))
        << receivedByteCount(receiveLog()) << " bytes came back";
    EXPECT_EQ(receivedByteCount(receiveLog()), kSendLineMaxBytes);
    ASSERT_TRUE(waitFor([&] { return !sendLog().isEmpty(); }, 1000));
    EXPECT_TRUE(sendLog().first().endsWith(QStringLiteral(" : %1 Bytes").arg(kSendLineMaxBytes)));
    EXPECT_TRUE(ui.editSend1->text().isEmpty());
}

// A send held back by XOFF waits as any send the device does not take: the offer to
// cancel comes, no error at the time-out a line without flow control has, and after
// XON the send ends as a send does.
TEST(FlowControlWaitingSend, ASendHeldBackByXoffWaitsForXon)
{
    LineSettings softwareFlow;
    softwareFlow.flow = LineSettings::Flow::Software;
    PtyDevice pty;
    const QString path = pty.path();
    WindowOnPty on(std::move(pty), new TComPort(path, softwareFlow));
    ASSERT_TRUE(on.connectPort());
    ASSERT_TRUE(on.device.sendXoffAndWaitForTheStop()) << "the line did not stop for XOFF";
    on.ui.editSend1->setText("41 42");
    ASSERT_TRUE(on.click(on.ui.btnSend1));
    ASSERT_TRUE(on.access().sendWaiting());

    pause(int(WriteTimeout(LineSettings{}, 2)->count()) + 300);
    EXPECT_TRUE(on.errors.isEmpty()) << on.errors.join('\n').toStdString();
    EXPECT_TRUE(on.access().sendWaiting());
    const QProgressDialog *offer = on.access().sendProgress()->box();
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(offer->isVisible());
    EXPECT_TRUE(on.sendLog().isEmpty());

    on.device.send("\x11");
    EXPECT_EQ(on.device.receive(2), "AB");
    ASSERT_TRUE(waitFor([&] { return !on.access().sendWaiting(); }, 2000));
    EXPECT_EQ(on.sendLog(), QStringList({"Send Data = 41 42 : 2 Bytes"}));
    EXPECT_TRUE(on.errors.isEmpty()) << on.errors.join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return on.access().sendProgress()->box() == nullptr; }, 1000));
}

TEST_F(WaitingSendTest, TheCancelOfferIsPlacedOverTheWindow)
{
    // Away from the screen's corner, where a box without a parent would land.
    window->move(300, 200);
    startAWaitingSend();
    ASSERT_TRUE(waitFor([&] { return cancelOffer() && cancelOffer()->isVisible(); }, 3000));
    EXPECT_TRUE(placedOver(cancelOffer(), window.get()));
}
