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
