// Sending and receiving end to end: the window on a pseudo-terminal whose far end
// the test plays.
#include "port/comport.h"
#include "port/loopback.h"
#include "sending/sendtimer.h"
#include "support/errorbox.h"
#include "support/linefill.h"
#include "support/windowtest.h"

// Each test here starts on an open port, because SetUp connects before the body runs; that is why
// the receive log already holds its status line when the first data arrives. A test works the
// widgets on one side and reads or writes raw bytes through device on the other, then compares
// both logs. Data crosses a real line, so arrivals are waited for with a limit and silence is
// proved by a pause.
class SendingTest : public WindowTest {
protected:
    void SetUp() override { connectPort(); }

    void typeAndSend(int line, const QString &text)
    {
        QLineEdit *edit = line == 1 ? ui.editSend1 : ui.editSend2;
        edit->setText(text);
        click(line == 1 ? ui.btnSend1 : ui.btnSend2);
    }

    // The old text is selected first so that the keys replace it. Keys arrive one by one and the
    // field reacts to each, so "250" passes through 2 and 25 before it settles.
    void setInterval(const QString &text)
    {
        ui.editTime->selectAll();
        ui.editTime->setFocus();
        QTest::keyClicks(ui.editTime, text);
    }
};

TEST_F(SendingTest, OneSendAndItsAnswer)
{
    ui.editSend1->setFocus();
    QTest::keyClicks(ui.editSend1, "41 42");
    click(ui.btnSend1);
    // In hex format the pairs 41 and 42 become the bytes 0x41 and 0x42, which read as "AB".
    EXPECT_EQ(device.receive(2), QByteArray("AB"));
    EXPECT_EQ(sendLog(), QStringList({"Send Data = 41 42 : 2 Bytes"}));
    EXPECT_EQ(ui.editSend1->text(), "");

    device.send("AB");
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 2; }));
    EXPECT_EQ(receiveLog(), QStringList({"Connnected", "Receive Data : AB : 2 Bytes"}));
}

TEST_F(SendingTest, SendButtonTrimsSendsExactlyAndEmptiesTheLine)
{
    // Two digits make one byte: 2048 digits give 1024 bytes, and the 8192 below give 4096.
    const QByteArray digits2048 = QByteArray("A5").repeated(1024);
    const QByteArray digits8192 = QByteArray("0F").repeated(4096);
    const struct {
        SendFormat format;
        QString line;
        QByteArray wire;
        QString logged; // empty: no log line
    } cases[] = {
        {sfHex, " 41 42 ", "AB", "Send Data = 41 42 : 2 Bytes"},
        {sfHex, "00", QByteArray(1, '\0'), "Send Data = 00 : 1 Bytes"},
        {sfHex, "41 00 42", QByteArray("A\0B", 3), "Send Data = 41 00 42 : 3 Bytes"},
        {sfHex, "   ", "", ""},
        {sfHex, "", "", ""},
        {sfHex, QString::fromLatin1(digits2048), QByteArray::fromHex(digits2048),
         "Send Data = " + QString::fromLatin1(digits2048) + " : 1024 Bytes"},
        {sfHex, QString::fromLatin1(digits8192), QByteArray::fromHex(digits8192),
         "Send Data = " + QString::fromLatin1(digits8192) + " : 4096 Bytes"},
        {sfAscii, " Hello ", "Hello", "Send Data = Hello : 5 Bytes"},
        {sfAscii, QStringLiteral("한"), "\xED\x95\x9C", QStringLiteral("Send Data = 한 : 3 Bytes")},
    };
    for (const auto &c : cases) {
        // The longest line has 8192 digits, so the trace shows just its start.
        SCOPED_TRACE(c.line.left(20).toStdString());
        // The format is chosen while the line is still empty. A switch converts text already in
        // the line, so doing it after the text was set would change the case.
        click(c.format == sfHex ? ui.RadioButton1 : ui.RadioButton2);
        ui.memoSendDataView->clearLines();
        typeAndSend(1, c.line);
        // A blank line should send nothing, so it gets a short limit; the long hex lines get up to
        // three seconds to come through whole.
        EXPECT_EQ(device.receive(c.wire.size(), std::chrono::milliseconds(c.wire.isEmpty() ? 100 : 3000)), c.wire);
        EXPECT_EQ(sendLog(), c.logged.isEmpty() ? QStringList() : QStringList({c.logged}));
        EXPECT_EQ(ui.editSend1->text(), "");
    }
    // Blank input is ignored quietly: no bytes, no log line and no error either.
    EXPECT_TRUE(errors.isEmpty());
}

// Trimming and the skipping of blank text belong to the button. Called directly, SendText keeps
// the outer spaces, and three spaces in hex format yield zero bytes yet still write a log line.
TEST_F(SendingTest, SendTextTakesTheTextAsItIs)
{
    click(ui.RadioButton2);
    window->SendText(" Hello ");
    EXPECT_EQ(device.receive(7), QByteArray(" Hello "));
    click(ui.RadioButton1);
    window->SendText("   ");
    EXPECT_EQ(device.receive(1, std::chrono::milliseconds(100)), QByteArray());
    EXPECT_EQ(sendLog(), QStringList({"Send Data =  Hello  : 7 Bytes", "Send Data =     : 0 Bytes"}));
}

// The count is of raw bytes, not of what is shown: "ok<CR><LF>" counts 4, and the one Korean
// letter counts 3 because it is three bytes in UTF-8. A literal "<b>" stays as it came.
TEST_F(SendingTest, EveryChunkIsOneLineCountedAndVisible)
{
    const struct {
        QByteArray chunk;
        QString shown;
    } cases[] = {
        {"hello", "Receive Data : hello : 5 Bytes"},
        {"A", "Receive Data : A : 1 Bytes"},
        {"ok\r\n", QStringLiteral("Receive Data : ok<CR><LF> : 4 Bytes")},
        {QByteArray("a\0b", 3), QStringLiteral("Receive Data : a<NUL>b : 3 Bytes")},
        {"\xff<b>", QStringLiteral("Receive Data : <xFF><b> : 4 Bytes")},
        {"\xED\x95\x9C", QStringLiteral("Receive Data : 한 : 3 Bytes")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        ui.memoReceiveData->clearLines();
        device.send(c.chunk);
        ASSERT_TRUE(waitFor([&] { return !receiveLog().isEmpty(); }));
        // The extra wait gives a second line time to appear, should one chunk be logged in pieces.
        pause(50);
        EXPECT_EQ(receiveLog(), QStringList({c.shown}));
    }

    // Two pieces, the second after the first was handled: two lines; and the
    // status lines stand among them in the order things happened.
    ui.memoReceiveData->clearLines();
    device.send("12");
    // Without this wait both pieces could be picked up in one read and logged as a single line of
    // 5 bytes.
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 1; }));
    device.send("345");
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 2; }));
    click(ui.btnConnect);
    EXPECT_EQ(receiveLog(), QStringList({"Receive Data : 12 : 2 Bytes", "Receive Data : 345 : 3 Bytes",
                                         "DisConnect"}));
}

TEST_F(SendingTest, WriteThatCannotFinishIsAFailureAndLosesNothing)
{
    // The far end never reads.
    ASSERT_NE(fillTheLine(*access().port()), 0) << "the line never filled";

    ui.editSend1->setText("41");
    QElapsedTimer clock;
    clock.start();
    click(ui.btnSend1);
    // The limit is longer than the 3 seconds allowed below, so a failure that comes somewhat late
    // is reported with its measured time.
    ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }, 5000));
    const qint64 took = clock.elapsed();
    ASSERT_EQ(errors.size(), 1);
    // Just the start of the message is compared, since the error number after it is not fixed
    // here.
    EXPECT_TRUE(errors.first().startsWith("WriteFile function failed (win error code: ")) << errors.first().toStdString();
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_EQ(ui.editSend1->text(), "41");
    dismissErrors();

    // Once the far end reads again, the next send goes through.
    while (!device.drain().isEmpty()) {
    }
    // The failed send left "41" in the line, so a second click is enough to repeat it.
    click(ui.btnSend1);
    EXPECT_EQ(device.receive(1), QByteArray("A"));
    EXPECT_EQ(sendLog(), QStringList({"Send Data = 41 : 1 Bytes"}));
}

TEST_F(SendingTest, AutoSendStartsAndStopsEachLineOnItsOwn)
{
    ui.editSend1->setText("41");
    click(ui.btnAutoStart1);
    EXPECT_EQ(ui.btnAutoStart1->text(), "Auto Stop");
    EXPECT_TRUE(access().autoSendOn(1));
    EXPECT_TRUE(access().sendTimer(1)->enabled());
    EXPECT_FALSE(ui.btnSend1->isEnabled());
    EXPECT_FALSE(ui.editSend1->isEnabled());
    EXPECT_EQ(ui.btnAutoStart2->text(), "Auto_Start");
    EXPECT_TRUE(ui.btnSend2->isEnabled());

    // The interval was not touched, so its starting value must allow three ticks within a second.
    EXPECT_EQ(device.receive(3, std::chrono::milliseconds(1000)), QByteArray("AAA"));
    EXPECT_EQ(ui.editSend1->text(), "41"); // the line keeps its text

    click(ui.btnAutoStart1);
    // The caption has a space after a stop, while a button not yet used still shows the
    // underscore.
    EXPECT_EQ(ui.btnAutoStart1->text(), "Auto Start");
    EXPECT_EQ(ui.btnAutoStart2->text(), "Auto_Start");
    EXPECT_FALSE(access().sendTimer(1)->enabled());
    EXPECT_TRUE(ui.btnSend1->isEnabled() && ui.editSend1->isEnabled());
    // A send made just before the stop may still be on its way. It is given time to arrive and is
    // drained, so that whatever comes in the next 300 ms could only be a new tick.
    pause(150);
    const int logged = int(sendLog().size());
    device.drain();
    pause(300);
    EXPECT_EQ(device.drain(), QByteArray());
    EXPECT_EQ(sendLog().size(), logged);
    for (const QString &line : sendLog())
        EXPECT_EQ(line, "Send Data = 41 : 1 Bytes");
}

// A tick does not trim as the button does: " A " goes out as 3 bytes, so two ticks make the 6
// awaited here.
TEST_F(SendingTest, TicksSendTheLineUntrimmedAndSkipAnEmptyLine)
{
    click(ui.RadioButton2);
    ui.editSend1->setText(" A ");
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2); // line 2 is empty: silent
    EXPECT_EQ(device.receive(6, std::chrono::milliseconds(1000)), QByteArray(" A  A "));
    click(ui.btnAutoStart1);
    pause(150);
    device.drain();
    pause(300);
    EXPECT_EQ(device.drain(), QByteArray());
    for (const QString &line : sendLog())
        EXPECT_EQ(line, "Send Data =  A  : 3 Bytes");
}

TEST_F(SendingTest, IntervalFieldSetsBothTimers)
{
    setInterval("250");
    EXPECT_EQ(access().sendTimer(1)->interval(), 250u);
    EXPECT_EQ(access().sendTimer(2)->interval(), 250u);

    // Text that is no whole number: reported, the old interval kept, the text kept.
    for (const char *bad : {"abc", "", "1.5", "1,000", "99999999999", "0x10", "+-3"}) {
        SCOPED_TRACE(bad);
        // Cleared in each round, so that every bad text has to raise its own report.
        errors.clear();
        ui.editTime->setText(bad);
        EXPECT_FALSE(errors.isEmpty());
        EXPECT_EQ(access().sendTimer(1)->interval(), 250u);
        EXPECT_EQ(ui.editTime->text(), bad);
        dismissErrors();
    }
    setInterval("42"); // typed: "4" sets 4, then "42"
    EXPECT_EQ(access().sendTimer(2)->interval(), 42u);
    // Spaces around the number are accepted.
    ui.editTime->setText(" 43 ");
    EXPECT_EQ(access().sendTimer(2)->interval(), 43u);
    // The interval is an unsigned 32-bit value, so -1 wraps round to 4294967295.
    ui.editTime->setText("-1");
    EXPECT_EQ(access().sendTimer(1)->interval(), 4294967295u);

    // The arrows write their position into the field.
    ui.editTime->setText("32766");
    // The first step goes from the typed 32766 to 32767, which is the upper end; the second step
    // leaves it there.
    ui.UpDown1->stepBy(1);
    ui.UpDown1->stepBy(1);
    EXPECT_EQ(ui.editTime->text(), "32767");
    EXPECT_EQ(access().sendTimer(1)->interval(), 32767u);
}

// Zero means no ticks at all, not ticks as fast as possible. The timer stays enabled, so a new
// interval starts the sending without another click.
TEST_F(SendingTest, IntervalZeroKeepsARunningLineSilentUntilChanged)
{
    ui.editSend1->setText("41");
    ui.editTime->setText("0");
    click(ui.btnAutoStart1);
    pause(300);
    EXPECT_EQ(device.drain(), QByteArray());
    EXPECT_TRUE(access().sendTimer(1)->enabled());
    ui.editTime->setText("50");
    EXPECT_EQ(device.receive(2, std::chrono::milliseconds(1000)), QByteArray("AA"));
}

TEST_F(SendingTest, ANewIntervalTakesEffectOnARunningLineAtOnce)
{
    ui.editSend1->setText("41");
    ui.editTime->setText("50");
    click(ui.btnAutoStart1);
    ASSERT_EQ(device.receive(2, std::chrono::milliseconds(1000)), QByteArray("AA"));

    ui.editTime->setText("5000"); // the running period starts again, 5 s from now
    device.drain();
    // At the old 50 ms about twenty sends would fall into this second.
    pause(1000);
    EXPECT_EQ(device.drain(), QByteArray());
    // Had the 5 second period been left to run out first, nothing would arrive within the one
    // second allowed below.
    ui.editTime->setText("50");
    EXPECT_EQ(device.receive(2, std::chrono::milliseconds(1000)), QByteArray("AA"));
}

// The bytes on the wire are the same before and after the switch, "41 42" in hex and "AB" as text,
// so the last log line is what tells the two apart.
TEST_F(SendingTest, FormatSwitchWhileRunningSendsTheConvertedText)
{
    ui.editSend1->setText("41 42");
    click(ui.btnAutoStart1);
    EXPECT_EQ(device.receive(2, std::chrono::milliseconds(1000)), QByteArray("AB"));
    click(ui.RadioButton2);
    EXPECT_EQ(ui.editSend1->text(), "AB");
    pause(250);
    click(ui.btnAutoStart1);
    pause(150);
    EXPECT_EQ(sendLog().last(), "Send Data = AB : 2 Bytes");
}

TEST_F(SendingTest, DisconnectStopsBothLinesAndReconnectFindsThemIdle)
{
    ui.editSend1->setText("41");
    ui.editSend2->setText("42");
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);
    ASSERT_FALSE(device.receive(2, std::chrono::milliseconds(1000)).isEmpty());
    click(ui.btnConnect);
    EXPECT_EQ(ui.btnAutoStart1->text(), "Auto Start");
    EXPECT_EQ(ui.btnAutoStart2->text(), "Auto Start");
    for (int line : {1, 2}) {
        EXPECT_FALSE(access().autoSendOn(line));
        EXPECT_FALSE(access().sendTimer(line)->enabled());
    }
    // The count is taken straight after the disconnect, with no settling pause, so even one late
    // tick would show.
    const qsizetype logged = sendLog().size();
    pause(300);
    EXPECT_EQ(sendLog().size(), logged);

    // Reconnecting makes the buttons and lines usable again but does not resume the automatic
    // sending.
    click(ui.btnConnect);
    for (QAbstractButton *button : {ui.btnSend1, ui.btnSend2, ui.btnAutoStart1, ui.btnAutoStart2})
        EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(ui.editSend1->isEnabled() && ui.editSend2->isEnabled());
    EXPECT_EQ(ui.btnAutoStart1->text(), "Auto Start");
}

TEST_F(SendingTest, DeviceVanishingDuringAutoSendReportsWithoutPilingUpOrStopping)
{
    ui.editSend1->setText("41");
    ui.editSend2->setText("42");
    ui.editTime->setText("20");
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);
    ASSERT_FALSE(device.receive(2, std::chrono::milliseconds(1000)).isEmpty());
    device.vanish();
    // At 20 ms, half a second has room for about 25 ticks on each line, far more than the three
    // errors needed.
    pause(500);
    EXPECT_GT(errors.size(), 2); // every failing tick is reported...
    EXPECT_EQ(visibleErrorBoxes(), 1); // ...in one box
    // A failed write does not switch automatic sending off; it goes on until the user stops it or
    // disconnects.
    EXPECT_TRUE(access().autoSendOn(1) && access().autoSendOn(2));
    dismissErrors();

    // The port still counts as open after the device has gone, so this click disconnects.
    click(ui.btnConnect);
    EXPECT_FALSE(access().connected());
    EXPECT_EQ(receiveLog().last(), "DisConnect");
}

// The built-in loopback device behind COM1: what is sent comes back.
class LoopbackTest : public WindowTest {
protected:
    LoopbackTest() : WindowTest(new TComPort(loopback.path())) {}
    // Static, because the constructor passes its path to the base class, and an ordinary member
    // would not be built yet at that point.
    static inline LoopbackDevice loopback;
};

TEST_F(LoopbackTest, SentBytesArriveInTheReceiveLog)
{
    // This fixture has no SetUp of its own that connects, so the test does it.
    connectPort();
    ui.editSend1->setText("48 69 00");
    click(ui.btnSend1);
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 2; }));
    // The NUL byte comes back too and is counted, giving 3 bytes for "Hi" and its end.
    EXPECT_EQ(receiveLog(), QStringList({"Connnected", "Receive Data : Hi<NUL> : 3 Bytes"}));
    EXPECT_EQ(sendLog(), QStringList({"Send Data = 48 69 00 : 3 Bytes"}));
}
