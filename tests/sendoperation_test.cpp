// The sending module on its own, without a window: the send operation on a
// pseudo-terminal, the send lock, and the interval text of auto-send.
#include "formats/codepage.h"
#include "port/comport.h"
#include "sending/sendlock.h"
#include "sending/sendoperation.h"
#include "sending/sendtimer.h"
#include "support/ptydevice.h"

#include <QString>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

TEST(SendOperation, MakesTheBytesWritesThemAndGivesTheLogLine)
{
    PtyDevice device;
    TComPort port(device.path());
    port.Open();
    const SendOperation send(port, CodePage::system());

    const struct {
        QString text;
        SendFormat format;
        QByteArray wire;
        std::optional<QString> line;
    } cases[] = {
        {" 41 42 ", sfHex, "AB", "Send Data =  41 42  : 2 Bytes"},
        {"41 00 42", sfHex, QByteArray("A\0B", 3), "Send Data = 41 00 42 : 3 Bytes"},
        {"   ", sfHex, "", "Send Data =     : 0 Bytes"}, // no digit: a send of nothing, still logged
        {" Hello ", sfAscii, " Hello ", "Send Data =  Hello  : 7 Bytes"},
        {"", sfAscii, "", std::nullopt}, // empty: nothing written, nothing logged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(send.send(c.text, c.format), c.line);
        EXPECT_EQ(device.drain(), c.wire);
    }
}

TEST(SendOperation, AFailedWriteRaisesAndGivesNoLine)
{
    PtyDevice device;
    TComPort port(device.path()); // never opened
    const SendOperation send(port, CodePage::system());
    std::optional<QString> line;
    EXPECT_THROW(line = send.send("41", sfHex), EComPort);
    EXPECT_FALSE(line.has_value());
}

TEST(SendLock, ExistsFromCreateUntilFreeAndIsHeldOnceAtATime)
{
    SendLock lock;
    EXPECT_FALSE(lock.take()) << "no send before the window's initial state";
    lock.create();
    {
        const SendLock::Hold hold = lock.take();
        ASSERT_TRUE(hold);
        EXPECT_TRUE(lock.held());
        EXPECT_FALSE(lock.take()) << "a send inside a send";
    }
    EXPECT_FALSE(lock.held()) << "given back however the send ended";
    try {
        const SendLock::Hold hold = lock.take();
        throw std::runtime_error("write failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_TRUE(lock.take());

    const SendLock::Hold underWay = lock.take();
    lock.free();
    EXPECT_FALSE(lock.exists());
    EXPECT_FALSE(lock.take()) << "no send after the window closed";
}

TEST(IntervalFromText, TakesAWholeDecimal32BitNumberAsItsUnsignedBits)
{
    const struct {
        const char *text;
        std::uint32_t interval;
    } good[] = {{"100", 100}, {" 43 ", 43}, {"0", 0}, {"-1", 4294967295u}, {"+7", 7}, {"2147483647", 2147483647u}};
    for (const auto &c : good)
        EXPECT_EQ(IntervalFromText(c.text), c.interval) << c.text;

    for (const char *bad : {"abc", "", "1.5", "1,000", "99999999999", "0x10", "+-3"})
        EXPECT_THROW(IntervalFromText(bad), std::invalid_argument) << bad;
}
