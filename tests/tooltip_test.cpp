// The disabled port and speed lists tell, on hover, the device behind COM1 and how
// its line is set; nothing else of the window changes.
#include "app/com1session.h"
#include "support/windowtest.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QToolTip>

namespace {

// What a hover over `widget` shows, as Qt's tool tip machinery sends it.
QString shownToolTip(QWidget *widget)
{
    QToolTip::hideText();
    const QPoint local = widget->rect().center();
    QHelpEvent hover(QEvent::ToolTip, local, widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &hover);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

TEST_F(WindowTest, DisabledListsTellTheDeviceAndTheLineOnHover)
{
    LineSettings line;
    line.baudRate = 115200;
    line.parity = LineSettings::Parity::Even;
    line.flow = LineSettings::Flow::Hardware;
    window->ShowPortDetails([] { return QStringLiteral("/dev/serial/by-id/usb-FTDI_x (/dev/ttyUSB0, FTDI FT232R USB UART)"); },
                            line);

    ASSERT_FALSE(ui.comboPort->isEnabled());
    ASSERT_FALSE(ui.comboBaudRate->isEnabled());
    EXPECT_EQ(shownToolTip(ui.comboPort), "COM1: /dev/serial/by-id/usb-FTDI_x (/dev/ttyUSB0, FTDI FT232R USB UART)");
    EXPECT_EQ(shownToolTip(ui.comboBaudRate),
              "COM1: 115200 baud, 8E1, hardware flow control (RTS/CTS), DTR off");
    // The lists themselves are as they were: no entry shown, still disabled.
    EXPECT_EQ(ui.comboPort->currentIndex(), -1);
    EXPECT_EQ(ui.comboBaudRate->currentIndex(), -1);
}

TEST_F(WindowTest, AHexLineTellsTheBytesSendWouldWrite)
{
    connectPort();
    const QByteArray forty = QByteArray("0102030405060708090A").repeated(4);
    const struct {
        QString line;
        QString tip; // empty: none
    } cases[] = {
        {"A 0D 1 2 3", "A0 D1 23 : 3 bytes"}, // digits pair across blanks
        {"414", "41 40 : 2 bytes"},           // a lone last digit is the high half
        {"4 1", "41 : 1 bytes"},
        {"   ", ""},
        {"", ""},
        {QString::fromLatin1(forty),
         "01 02 03 04 05 06 07 08 09 0A 01 02 03 04 05 06 07 08 09 0A 01 02 03 04 05 06 07 08 09 0A 01 02 ... : 40 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        ui.editSend2->setText(c.line);
        EXPECT_EQ(ui.editSend2->toolTip(), c.tip);
    }
    ui.editSend2->setText("A 0D 1 2 3");
    EXPECT_EQ(shownToolTip(ui.editSend2), "A0 D1 23 : 3 bytes");

    // In ASCII the text is its bytes: nothing to tell, and back in HEX it tells again.
    ui.editSend1->setText("41 4");
    WindowOnPty::click(ui.RadioButton2);
    EXPECT_EQ(ui.editSend1->toolTip(), "");
    WindowOnPty::click(ui.RadioButton1);
    EXPECT_EQ(ui.editSend1->toolTip(), "41 40 : 2 bytes");
}

TEST_F(WindowTest, APortOnAnotherMachineIsToldByItsUrlAndARawStreamHasNoLineSettings)
{
    const struct {
        QByteArray device;
        QString port, line;
    } cases[] = {
        {"rfc2217://rack-7:2217", "COM1: rfc2217://rack-7:2217, a serial port on another machine (RFC 2217)",
         "COM1: 115200 baud, 8N1, no flow control, DTR off, RTS off"},
        {"socket://rack-7:4001", "COM1: socket://rack-7:4001, a raw TCP stream: line settings cannot be sent",
         "COM1: line settings cannot be sent over socket:// (a raw TCP stream)"},
    };
    for (const auto &c : cases) {
        Com1Session com1(ParseCommandLine({c.device, "-b", "115200"}));
        com1.attach(*window, *access().port());
        EXPECT_EQ(shownToolTip(ui.comboPort), c.port);
        EXPECT_EQ(shownToolTip(ui.comboBaudRate), c.line);
    }
}
