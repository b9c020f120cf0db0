// The disabled port and speed lists tell, on hover, the device behind COM1 and how
// its line is set; nothing else of the window changes.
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
