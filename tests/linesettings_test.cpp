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
