// The line settings as the device keeps them: the port opens a pseudo-terminal's near
// end, and the test reads the line back from the far end through termios2 (the
// master's settings are the near end's), which also shows rates outside the standard
// list. No <termios.h> here: it clashes with the kernel's definitions.
#include "port/comport.h"
#include "port/linesettings.h"
#include "port/uucplock.h"
#include "support/ptydevice.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

using Parity = LineSettings::Parity;
using Flow = LineSettings::Flow;

termios2 lineOf(const PtyDevice &pty)
{
    termios2 line{};
    EXPECT_EQ(::ioctl(pty.master(), TCGETS2, &line), 0);
    return line;
}

LineSettings with(std::uint32_t baud, int stopBits = 1, Flow flow = Flow::None)
{
    LineSettings s;
    s.baudRate = baud;
    s.stopBits = stopBits;
    s.flow = flow;
    return s;
}

std::string lineError(int code)
{
    return "SetCommState function failed (win error code: " + std::to_string(code) + ")";
}

LineSettings with(std::uint32_t baud, int dataBits, Parity parity, int stopBits)
{
    LineSettings s = with(baud, stopBits);
    s.dataBits = dataBits;
    s.parity = parity;
    return s;
}

void expectSameLine(const termios2 &got, const termios2 &want)
{
    EXPECT_EQ(got.c_ospeed, want.c_ospeed);
    EXPECT_EQ(got.c_ispeed, want.c_ispeed);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(got.c_cc), sizeof got.c_cc),
              QByteArray(reinterpret_cast<const char *>(want.c_cc), sizeof want.c_cc));
}

bool lockFileExists(const PtyDevice &pty)
{
    return std::filesystem::exists(
        (UucpLockFolder() + '/' + UucpLockName(QFile::encodeName(pty.path()))).toStdString());
}

} // namespace

// Each case starts from a line set otherwise, so a setting that is not applied shows.
TEST(LineSettingsOnTheDevice, EverySettingAPseudoTerminalKeepsIsReadBackFromTheFarEnd)
{
    const struct {
        LineSettings settings;
        tcflag_t rateCode; // what a program reading the line through <termios.h> sees
    } cases[] = {
        {LineSettings{}, B9600},
        {with(115200), B115200},
        {with(50), B50},
        {with(4000000), B4000000},
        {with(250000), BOTHER},
        {with(12345), BOTHER},
        {with(31250, 2), BOTHER},
        {with(9600, 2), B9600},
        {with(19200, 1, Flow::Hardware), B19200},
        {with(19200, 1, Flow::Software), B19200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(DescribeLineSettings(c.settings).toStdString());
        PtyDevice pty;
        termios2 before = lineOf(pty);
        before.c_cflag = (before.c_cflag & ~(CBAUD | CIBAUD | CSTOPB | CRTSCTS)) | B38400 | CSTOPB | CRTSCTS;
        before.c_iflag |= IXON | IXOFF | ICRNL;
        before.c_lflag |= ICANON | ECHO;
        before.c_cc[VMIN] = 0;
        before.c_cc[VTIME] = 5;
        ASSERT_EQ(::ioctl(pty.master(), TCSETS2, &before), 0);

        TComPort port(pty.path(), c.settings);
        ASSERT_NO_THROW(port.Open());
        const termios2 line = lineOf(pty);
        EXPECT_EQ(line.c_ospeed, c.settings.baudRate);
        EXPECT_EQ(line.c_ispeed, c.settings.baudRate);
        EXPECT_EQ(line.c_cflag & CBAUD, c.rateCode);
        EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(line.c_cflag & PARENB, 0u);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.settings.stopBits == 2);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.settings.flow == Flow::Hardware);
        const tcflag_t softFlow = c.settings.flow == Flow::Software ? IXON | IXOFF : 0;
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), softFlow);
        EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | ISTRIP | INPCK), 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
        EXPECT_EQ(line.c_cc[VMIN], 1);
        EXPECT_EQ(line.c_cc[VTIME], 0);
    }
}

// A pseudo-terminal forces 8 data bits and no parity whatever it is asked: a driver
// that keeps less than it was asked for, as a real adapter does with a rate it cannot
// make. The open fails, names the setting, and leaves nothing behind.
TEST(LineSettingsOnTheDevice, ASettingTheDriverDoesNotKeepFailsTheOpenAndIsNamed)
{
    const auto dataBits = [](int bits) {
        LineSettings s;
        s.dataBits = bits;
        return s;
    };
    const auto parity = [](Parity p) {
        LineSettings s;
        s.parity = p;
        return s;
    };
    const struct {
        LineSettings settings;
        const char *hint;
    } cases[] = {
        {dataBits(7), "the driver refused 7 data bits"},
        {dataBits(6), "the driver refused 6 data bits"},
        {dataBits(5), "the driver refused 5 data bits"},
        {parity(Parity::Odd), "the driver refused odd parity"},
        {parity(Parity::Even), "the driver refused even parity"},
        {parity(Parity::Mark), "the driver refused mark parity"},
        {parity(Parity::Space), "the driver refused space parity"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        PtyDevice pty;
        TComPort port(pty.path(), c.settings);
        try {
            port.Open();
            ADD_FAILURE() << "opened with a setting the device does not keep";
        } catch (const EComPort &e) {
            EXPECT_EQ(e.what(), lineError(EINVAL));
            EXPECT_EQ(e.hint(), c.hint);
        }
        EXPECT_FALSE(port.Connected());
        EXPECT_FALSE(lockFileExists(pty));
        // The device is free again: the same port opens it with settings it keeps.
        TComPort plain(pty.path());
        EXPECT_NO_THROW(plain.Open());
    }
}

TEST(LineSettingsOnTheDevice, SettingsNoLineCanHaveFailBeforeTheDeviceIsTouched)
{
    LineSettings noRate;
    noRate.baudRate = 0;
    LineSettings nineBits;
    nineBits.dataBits = 9;
    LineSettings threeStops;
    threeStops.stopBits = 3;
    const struct {
        LineSettings settings;
        const char *hint;
    } cases[] = {
        {noRate, "the rate must be above 0 baud"},
        {nineBits, "5 to 8 data bits, not 9"},
        {threeStops, "1 or 2 stop bits, not 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        PtyDevice pty;
        const termios2 before = lineOf(pty);
        TComPort port(pty.path(), c.settings);
        try {
            port.Open();
            ADD_FAILURE() << "opened";
        } catch (const EComPort &e) {
            EXPECT_EQ(e.what(), lineError(EINVAL));
            EXPECT_EQ(e.hint(), c.hint);
        }
        const termios2 after = lineOf(pty);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_FALSE(lockFileExists(pty));
    }
}

// Whoever used the line before left it at 38400 baud, cooked and echoing, as a login
// terminal has it; the port gives it back so whichever way it lets the device go.
TEST(LineSettingsOnTheDevice, TheLineIsGivenBackAsItWasFound)
{
    enum class Ending { Close, Destroyed, OpenFailsAfterChangingTheLine };
    const struct {
        const char *name;
        Ending ending;
    } cases[] = {
        {"Close", Ending::Close},
        {"the port destroyed while open", Ending::Destroyed},
        {"an open that fails on a setting the driver does not keep", Ending::OpenFailsAfterChangingTheLine},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PtyDevice pty;
        termios2 found = lineOf(pty);
        found.c_cflag = (found.c_cflag & ~(CBAUD | CIBAUD)) | B38400 | (B38400 << IBSHIFT);
        found.c_ispeed = found.c_ospeed = 38400;
        found.c_iflag |= ICRNL | IXON;
        found.c_oflag |= OPOST | ONLCR;
        found.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        found.c_cc[VMIN] = 1;
        found.c_cc[VTIME] = 5;
        ASSERT_EQ(::ioctl(pty.master(), TCSETS2, &found), 0);
        found = lineOf(pty); // as the driver keeps it

        {
            LineSettings settings = with(115200);
            if (c.ending == Ending::OpenFailsAfterChangingTheLine)
                settings.dataBits = 7; // a pseudo-terminal keeps only 8, found once the rest is set
            TComPort port(pty.path(), settings);
            if (c.ending == Ending::OpenFailsAfterChangingTheLine) {
                EXPECT_THROW(port.Open(), EComPort);
            } else {
                ASSERT_NO_THROW(port.Open());
                ASSERT_EQ(lineOf(pty).c_ospeed, 115200u);
                if (c.ending == Ending::Close)
                    port.Close();
            }
        }
        expectSameLine(lineOf(pty), found);
    }
}

// 1000 ms and 100 ms a byte from 9600 baud up; below, the line's own time on top: a
// start bit, the data bits, a parity bit if any and the stop bits a byte, rounded up
// to the millisecond. None with flow control.
TEST(LineSettingsWriteTimeout, IsTheMarginFrom9600BaudUpAndTheLinesTimeOnTopBelow)
{
    using std::chrono::milliseconds;
    LineSettings software;
    software.flow = Flow::Software;
    LineSettings hardware;
    hardware.flow = Flow::Hardware;
    const struct {
        const char *name;
        LineSettings settings;
        qsizetype bytes;
        std::optional<milliseconds> timeout;
    } cases[] = {
        {"9600 8N1, nothing", LineSettings{}, 0, milliseconds(1000)},
        {"9600 8N1, a byte", LineSettings{}, 1, milliseconds(1100)},
        {"9600 8N1, the largest hex send", LineSettings{}, 1024, milliseconds(103400)},
        {"115200 8N1", with(115200), 1024, milliseconds(103400)},
        {"9600 8E2", with(9600, 8, Parity::Even, 2), 1024, milliseconds(103400)},
        {"4800 8N1: 10 bits take 2.08 ms", with(4800), 1, milliseconds(1103)},
        {"75 8N1: 1024 bytes take 136533.3 ms", with(75), 1024, milliseconds(1000 + 102400 + 136534)},
        {"110 8E2: 100 bytes of 12 bits take 10909.1 ms", with(110, 8, Parity::Even, 2), 100,
         milliseconds(1000 + 10000 + 10910)},
        {"50 5N2: 10 bytes of 8 bits take 1600 ms", with(50, 5, Parity::None, 2), 10, milliseconds(1000 + 1000 + 1600)},
        {"software flow control", software, 1024, std::nullopt},
        {"hardware flow control", hardware, 1, std::nullopt},
        {"50 baud with software flow control", with(50, 1, Flow::Software), 1024, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteTimeout(c.settings, c.bytes), c.timeout);
        TComPort port(QByteArray("/dev/quorvel-no-such-port"), c.settings);
        EXPECT_EQ(port.WriteTimeout(c.bytes), c.timeout) << "the port's own line";
    }
}
