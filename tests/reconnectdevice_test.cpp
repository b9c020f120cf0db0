// Reconnecting to a USB adapter that is unplugged and plugged in again, on fake devices
// (support/fakeports.h): the adapter comes back under another kernel name, and the
// by-id link that was given leads to it again.
#include "support/fakeports.h"

#include "port/reconnector.h"

#include <QTest>


namespace {

const char kAdapter[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";

// The adapter's serial port as the kernel makes it when it is plugged in, named `name`
// ("ttyUSB1"), under its USB interface.
QByteArray serialPortRecord(const QByteArray &name)
{
    const QByteArray parent = QByteArray(kAdapter).sliced(4) + '/' + name;
    return "P: " + parent + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\n\n"
           "P: " + parent + "/tty/" + name + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name
           + "\nE: ID_BUS=usb\nE: ID_VENDOR_ID=0403\nE: ID_MODEL_ID=6001\nE: ID_SERIAL=FTDI_FT232R_USB_UART_A9XK2J1L\n";
}

class ReconnectDeviceTest : public FakeSerialPortsTest {
protected:
    QString testbedPath(const QString &path) const
    {
        gchar *root = umockdev_testbed_get_root_dir(m_testbed);
        const QString full = QString::fromUtf8(root) + path;
        g_free(root);
        return full;
    }
};

} // namespace

// The port itself cannot open a fake device (the emulation answers the terminal's
// exclusive flag with ENOTTY), so what is shown here is the watch that wakes the
// reconnecting port: it sees the adapter go, and come back at the link that was given.
TEST_F(ReconnectDeviceTest, TheWatchSeesAnAdapterComeBackAtItsLinkUnderItsNewName)
{
    addDevices();
    const QByteArray link = QFile::encodeName(kFtdiLink);
    QObject owner;
    DeviceReturnWatch *watch = WatchForReturn(link, &owner);
    int wakes = 0;
    QObject::connect(watch, &DeviceReturnWatch::mayBeBack, [&] { ++wakes; });
    EXPECT_TRUE(watch->present());

    // Unplugged: the kernel takes the device away, udev its link.
    umockdev_testbed_remove_device(m_testbed, (QByteArray(kAdapter) + "/ttyUSB0/tty/ttyUSB0").constData());
    umockdev_testbed_remove_device(m_testbed, (QByteArray(kAdapter) + "/ttyUSB0").constData());
    ASSERT_TRUE(QFile::remove(testbedPath(kFtdiLink)));
    QTest::qWait(100);
    EXPECT_FALSE(watch->present());
    wakes = 0;

    // Plugged in again as ttyUSB1; udev makes the link anew.
    GError *error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, serialPortRecord("ttyUSB1").constData(), &error))
        << (error ? error->message : "");
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB1"), testbedPath(kFtdiLink)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return wakes > 0; }, 3000)) << "the return went unseen";
    EXPECT_TRUE(watch->present());
}
