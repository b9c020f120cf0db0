// The session dialog's list of ports, on fake serial ports (support/fakeports.h).
#include "support/fakeports.h"

#include "support/sessiondialogtest.h"

namespace {

class DialogPortsTest : public FakeSerialPortsTest {
protected:
    PrivateConfig m_config;
};

} // namespace

TEST_F(DialogPortsTest, OffersEachPortByItsLinkAndItsPathAndTheLoopbackDevice)
{
    addDevices();
    SessionDialog dialog;
    dialog.show();
    QComboBox *port = field(dialog, "port");
    EXPECT_EQ(entries(port), QStringList({"/dev/ttyACM0", "/dev/ttyS0", kFtdiLink, "/dev/ttyUSB0", "Built-in loopback device"}));
    const QString ftdi = "/dev/ttyUSB0 (" + kFtdiLink + "): ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, serial A9XK2J1L";
    // Each port as --list tells of it: in the entry's tip, and under the list once chosen.
    EXPECT_EQ(port->itemData(2, Qt::ToolTipRole).toString(), ftdi);
    EXPECT_EQ(port->itemData(3, Qt::ToolTipRole).toString(), ftdi);
    const auto *details = dialog.findChild<QLabel *>(QStringLiteral("portDetails"));
    const struct {
        QString typed;
        QString details;
    } cases[] = {
        {kFtdiLink, ftdi},
        {"/dev/ttyACM0", "/dev/ttyACM0: cdc_acm, USB 2341:0043, Arduino (www.arduino.cc), Uno\\x1b[2J, serial 75330303035351F0B1A1"},
        {kFtdiPathLink, ftdi}, // a link of the user's own leads to the same port
        {"/dev/pts/77", "not among the serial ports found; opened as typed"},
        {"Built-in loopback device", "a pseudo-terminal of Quorvel's own that sends back every byte it receives"},
    };
    for (const auto &c : cases) {
        choose(dialog, "port", c.typed);
        EXPECT_EQ(details->text(), c.details) << c.typed.toStdString();
        EXPECT_EQ(problem(dialog), "");
    }
    EXPECT_TRUE(dialog.choice().loopback);
}

// A port named COMn, as a session kept from "quorvel COM1" names it, is told as the
// device it stands for.
TEST_F(DialogPortsTest, ACOMNameIsToldAsTheDeviceItStandsFor)
{
    addDevices();
    SessionDialog dialog;
    dialog.setValues(SessionValuesOf(ParseCommandLine({"COM1"})));
    EXPECT_EQ(field(dialog, "port")->currentText(), "COM1");
    const auto *details = dialog.findChild<QLabel *>(QStringLiteral("portDetails"));
    choose(dialog, "port", "/dev/ttyS0");
    const QString ttyS0 = details->text();
    EXPECT_NE(ttyS0, "not among the serial ports found; opened as typed");
    choose(dialog, "port", "COM1");
    EXPECT_EQ(details->text().toStdString(), ttyS0.toStdString());
    EXPECT_EQ(dialog.choice().comName, "COM1");
}
