// The list of serial ports, on fake devices (support/fakeports.h).
#include "support/fakeports.h"

#include "port/portlist.h"
#include "support/bashcompletion.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Runs the checks on the port list twice over the same fake devices: in this process through
// ListSerialPorts(), and from outside through the program's own output. A test that wants devices
// must call addDevices() first.
class PortListTest : public FakeSerialPortsTest {
protected:
    // Runs the program with --list and returns what it printed. Its checks are EXPECTs, so a
    // timeout, a non-zero exit code or anything on standard error fails the test, yet the output
    // is still returned for the caller to compare.
    static QString listedByProgram()
    {
        QProcess program; // inherits the fake devices through its environment
        program.start(QStringLiteral(QUORVEL_PROGRAM), {QStringLiteral("--list")});
        EXPECT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(program.readAllStandardError(), QByteArray());
        return QString::fromUtf8(program.readAllStandardOutput());
    }
};

TEST_F(PortListTest, ListsEachSerialPortWithWhatTheDatabaseKnows)
{
    addDevices();
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    // Must stop the test here: the fixed indexes below would read past the end of a shorter list.
    ASSERT_EQ(ports.size(), 3u);

    // Picking ports by index also pins the order, which is by path: ttyACM0, ttyS0, ttyUSB0.
    const SerialPortInfo &acm = ports[0];
    EXPECT_EQ(acm.path, "/dev/ttyACM0");
    EXPECT_EQ(acm.byIdLink, ""); // only a by-path link
    EXPECT_EQ(acm.driver, "cdc_acm");
    EXPECT_EQ(acm.vendorId, "2341");
    EXPECT_EQ(acm.productId, "0043");
    EXPECT_EQ(acm.maker, "Arduino (www.arduino.cc)"); // decoded, not "Arduino__www.arduino.cc_"
    EXPECT_EQ(acm.product, "Uno\\x1b[2J");            // the escape is shown, never sent to a terminal
    EXPECT_EQ(acm.serialNumber, "75330303035351F0B1A1");

    const SerialPortInfo &uart = ports[1];
    EXPECT_EQ(uart.path, "/dev/ttyS0");
    EXPECT_EQ(uart.driver, "serial"); // past the serial core's own port and controller
    EXPECT_FALSE(uart.isUsb());
    EXPECT_EQ(uart.maker, "");

    const SerialPortInfo &ftdi = ports[2];
    EXPECT_EQ(ftdi.path, "/dev/ttyUSB0");
    EXPECT_EQ(ftdi.byIdLink, kFtdiLink);
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.vendorId + ":" + ftdi.productId, "0403:6001");
    EXPECT_EQ(ftdi.maker, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART");
    EXPECT_EQ(ftdi.serialNumber, "A9XK2J1L");

    EXPECT_EQ(ListSerialPortPaths(), QStringList({"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
}

TEST_F(PortListTest, ProgramListsOnePortALine)
{
    addDevices();
    // A by-id link stands in parentheses after the path only where there is one, and a port that
    // is not USB shows just its driver, with no empty fields.
    EXPECT_EQ(listedByProgram(),
              "/dev/ttyACM0: cdc_acm, USB 2341:0043, Arduino (www.arduino.cc), Uno\\x1b[2J, serial 75330303035351F0B1A1\n"
              "/dev/ttyS0: serial\n"
              "/dev/ttyUSB0 (" + kFtdiLink + "): ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, serial A9XK2J1L\n");
}

TEST_F(PortListTest, ProgramSaysWhenThereIsNone)
{
    // No addDevices() before this, so the list is empty. The helper still demands exit code 0 and
    // a silent standard error: finding no port is not a failure.
    EXPECT_EQ(listedByProgram(), "no serial ports found\n");
}

TEST_F(PortListTest, DescribesTheDeviceAPathLeadsTo)
{
    addDevices();
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    // The path comes back first, as it was given; a link also names the device it leads to, and a
    // path that matches no listed port comes back unchanged.
    const struct {
        QString path;
        QString described;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0 (FTDI FT232R USB UART)"},
        {kFtdiLink, kFtdiLink + " (/dev/ttyUSB0, FTDI FT232R USB UART)"},
        {kFtdiPathLink, kFtdiPathLink + " (/dev/ttyUSB0, FTDI FT232R USB UART)"}, // followed
        {"/dev/ttyS0", "/dev/ttyS0 (serial port, driver serial)"},
        {"/dev/ttyS1", "/dev/ttyS1"}, // no UART there
        {"/dev/nothing", "/dev/nothing"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DescribeDevicePath(c.path, ports), c.described);
}

TEST_F(PortListTest, CompletionOffersTheSerialDevices)
{
    addDevices();
    const QString script = QStringLiteral(QUORVEL_BASH_COMPLETION);
    // Not the virtual console, not the empty UART slot; the by-id link, not the by-path one.
    const QString all = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK2J1L-if00-port0 /dev/ttyACM0 /dev/ttyS0 /dev/ttyUSB0";
    // Joining the offers into one string lets a single comparison check both which ones are made
    // and their order.
    auto complete = [&script](const QStringList &words) { return BashCompletions(script, words).join(' '); };
    EXPECT_EQ(complete({""}), all);
    EXPECT_EQ(complete({"--port", ""}), all);
    EXPECT_EQ(complete({"-b", "9600", "/dev/ttyU"}), "/dev/ttyUSB0");
    // Bash splits words at "=", so "--port=/dev/serial/" reaches the completion as these three
    // words.
    EXPECT_EQ(complete({"--port", "=", "/dev/serial/"}), kFtdiLink);
}

} // namespace
