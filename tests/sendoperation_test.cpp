// The sending module on its own, without a window: the send operation on a
// pseudo-terminal, the send lock, and the interval text of auto-send.
#include "formats/codepage.h"
#include "port/comport.h"
#include "sending/sendlock.h"
#include "sending/sendoperation.h"
#include "sending/sendtimer.h"
#include "support/linefill.h"
#include "support/ptydevice.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <stdexcept>

namespace {

// A send operation on a pseudo-terminal, with what it reported.
struct SendFixture {
    // Members are built in declaration order, so the device exists before the port asks for its
    // path, and the port before the send operation that refers to it. The lock starts out without
    // existing, so it must be created before the first start().
    SendFixture() : port(device.path()), send(port, CodePage::system())
    {
        port.Open();
        lock.create();
        QObject::connect(&send, &SendOperation::sent, [this](const QString &line) { sent << line; });
        QObject::connect(&send, &SendOperation::failed, [this](const QString &message) { failed << message; });
        QObject::connect(&send, &SendOperation::ended, [this] { ++ended; });
    }

    // The hold from take() is passed into the operation, not kept here. That is why the tests can
    // read from lock.held() whether a send is still under way.
    void start(const QString &text, SendFormat format) { send.start(text, format, lock.take()); }

    // Writes until the device takes no more, as a far end that never reads leaves it.


    PtyDevice device;
    TComPort port;
    SendOperation send;
    SendLock lock;
    QStringList sent, failed;
    // Counts only sends that had to wait. One that completes inside start() leaves it at 0.
    int ended = 0;
};

} // namespace

TEST(SendOperation, WhatTheDeviceTakesAtOnceIsSentAndLoggedAtOnce)
{
    SendFixture f;
    const struct {
        QString text;
        SendFormat format;
        QByteArray wire;
        QString line; // empty: no line at all
    } cases[] = {
        {" 41 42 ", sfHex, "AB", "Send Data =  41 42  : 2 Bytes"},
        {"41 00 42", sfHex, QByteArray("A\0B", 3), "Send Data = 41 00 42 : 3 Bytes"},
        {"   ", sfHex, "", "Send Data =     : 0 Bytes"}, // no digit: a send of nothing, still logged
        {" Hello ", sfAscii, " Hello ", "Send Data =  Hello  : 7 Bytes"},
        {"", sfAscii, "", ""}, // empty: nothing written, nothing logged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // All cases share one fixture, so the log is emptied each time. The drain at the end of
        // each case likewise leaves the device empty for the next.
        f.sent.clear();
        f.start(c.text, c.format);
        // The log line quotes the text as typed, not the bytes: " 41 42 " keeps its outer spaces,
        // hence the double spaces in the expected line, while the count is of the 2 bytes written.
        EXPECT_EQ(f.sent, c.line.isEmpty() ? QStringList() : QStringList{c.line}) << "logged before start returns";
        EXPECT_FALSE(f.send.waiting());
        EXPECT_FALSE(f.lock.held());
        EXPECT_EQ(f.device.drain(), c.wire);
    }
    EXPECT_EQ(f.ended, 0) << "no send waited";
}

TEST(SendOperation, AWriteThatFailsAtOnceRaisesReportsNothingAndFreesTheLock)
{
    SendFixture f;
    f.port.Close();
    // The lock is already taken when the write throws, so the hold must be released as the
    // exception unwinds; otherwise every later send would be refused.
    EXPECT_THROW(f.start("41", sfHex), EComPort);
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_TRUE(f.failed.isEmpty());
    EXPECT_FALSE(f.lock.held());
}

TEST(SendOperation, ASendTheDeviceCannotTakeAtOnceWaitsHoldingTheLockThenIsLogged)
{
    SendFixture f;
    // 32771 bytes, more than the pseudo-terminal is expected to buffer. The distinct ending shows
    // whether the tail arrives last and whole.
    const QByteArray bytes = QByteArray(32768, 'x') + "end";
    f.start(QString::fromLatin1(bytes), sfAscii);
    ASSERT_TRUE(f.send.waiting()) << "the pseudo-terminal took all of it: the test needs a longer send";
    EXPECT_TRUE(f.sent.isEmpty()) << "not logged before every byte is out";
    EXPECT_TRUE(f.lock.held());
    EXPECT_FALSE(f.lock.take()) << "no second send while one waits";
    EXPECT_EQ(f.send.byteCount(), bytes.size());
    EXPECT_LT(f.send.bytesOut(), bytes.size());

    // The far end reads: the rest goes out from the event loop.
    EXPECT_EQ(f.device.receive(bytes.size()), bytes);
    // Waiting here runs the event loop, which the operation needs to finish and report.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ended == 1; }, 5000));
    EXPECT_EQ(f.sent, QStringList{QStringLiteral("Send Data = %1 : %2 Bytes").arg(QString::fromLatin1(bytes)).arg(bytes.size())});
    EXPECT_TRUE(f.failed.isEmpty());
    EXPECT_FALSE(f.lock.held());
}

TEST(SendOperation, ACancelledSendIsNotLoggedAndKeepsWhatWasWritten)
{
    SendFixture f;
    f.start(QString(40000, QLatin1Char('c')), sfAscii);
    ASSERT_TRUE(f.send.waiting());
    // Read before cancel() with no event loop turn in between, so the count cannot move and must
    // match what the device drains.
    const qint64 out = f.send.bytesOut();
    f.send.cancel();
    EXPECT_FALSE(f.send.waiting());
    EXPECT_FALSE(f.lock.held());
    EXPECT_EQ(f.ended, 1);
    EXPECT_EQ(f.device.drain().size(), out) << "bytes written stay written, the rest is dropped";
    // Turns the event loop for a while, so that a notifier or timer left over from the cancelled
    // send would show itself as a late report.
    QTest::qWait(100);
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_TRUE(f.failed.isEmpty());
}

TEST(SendOperation, AWaitingSendFailsOnTheTimeOutOrWhenTheDeviceVanishes)
{
    {
        SCOPED_TRACE("time-out");
        SendFixture f;
        // With the line already full, even the single byte of "41" has to wait.
        ASSERT_EQ(fillTheLine(f.port), ETIMEDOUT);
        QElapsedTimer clock;
        clock.start();
        f.start("41", sfHex);
        ASSERT_TRUE(f.send.waiting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.ended == 1; }, 5000));
        // The limit is asked for 1 byte, the size of this send. The clock starts before the send,
        // so the elapsed time cannot fall short of a time-out that was honoured.
        EXPECT_GE(clock.elapsed(), f.port.WriteTimeout(1)->count());
        EXPECT_EQ(f.failed, QStringList{"WriteFile function failed (win error code: 110)"});
        EXPECT_TRUE(f.sent.isEmpty());
        EXPECT_FALSE(f.lock.held());
    }
    {
        SCOPED_TRACE("vanished");
        SendFixture f;
        ASSERT_EQ(fillTheLine(f.port), ETIMEDOUT);
        f.start("41", sfHex);
        ASSERT_TRUE(f.send.waiting());
        f.device.vanish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.ended == 1; }, 1000));
        // The code differs from the time-out's 110, which shows that the loss of the device itself
        // ended the wait.
        EXPECT_EQ(f.failed, QStringList{"WriteFile function failed (win error code: 5)"});
        EXPECT_TRUE(f.sent.isEmpty());
    }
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
    // This hold is a temporary, released as soon as the check is done, so the next take()
    // succeeds.
    EXPECT_TRUE(lock.take());

    // Still held when free() is called: the lock can go away during a send, and the hold is
    // destroyed only afterwards, at the end of the test.
    const SendLock::Hold underWay = lock.take();
    lock.free();
    EXPECT_FALSE(lock.exists());
    EXPECT_FALSE(lock.take()) << "no send after the window closed";
}

// The text is read as a signed number and its bits are kept: "-1" becomes 4294967295, which is
// 2^32 - 1. Surrounding spaces and one sign are accepted.
TEST(IntervalFromText, TakesAWholeDecimal32BitNumberAsItsUnsignedBits)
{
    const struct {
        const char *text;
        std::uint32_t interval;
    } good[] = {{"100", 100}, {" 43 ", 43}, {"0", 0}, {"-1", 4294967295u}, {"+7", 7}, {"2147483647", 2147483647u}};
    for (const auto &c : good)
        EXPECT_EQ(IntervalFromText(c.text), c.interval) << c.text;

    // The whole text must be a number: a valid beginning such as the 1 in "1.5" or the 0 in "0x10"
    // is not enough, and 99999999999 does not fit in 32 bits.
    for (const char *bad : {"abc", "", "1.5", "1,000", "99999999999", "0x10", "+-3"})
        EXPECT_THROW(IntervalFromText(bad), std::invalid_argument) << bad;
}
