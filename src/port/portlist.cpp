/*
 * Lists the machine's serial ports from the udev database and puts them into words for a user.
 * ListSerialPorts scans the "tty" subsystem, drops entries that are no real port, and has portInfo
 * copy what is wanted of each device into plain strings, so nothing of udev outlives the scan.
 * FindSerialPort and DescribeDevicePath then work on such a list, which the caller keeps, and
 * match a path against it after following symbolic links. Text a device supplies about itself
 * passes through printable on its way into the list.
 */
#include "port/portlist.h"

#include <QFileInfo>

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// One deleter serves the three udev types: the pointer's type picks the overload, which gives back
// the reference the creating call returned.
struct UdevDeleter {
    void operator()(udev *u) const { udev_unref(u); }
    void operator()(udev_enumerate *e) const { udev_enumerate_unref(e); }
    void operator()(udev_device *d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

QString property(udev_device *device, const char *name)
{
    // The value belongs to the device, so it is copied into a QString; a missing property and an
    // empty one both come out empty.
    const char *value = udev_device_get_property_value(device, name);
    return value ? QString::fromUtf8(value) : QString();
}

// A device names itself: its bytes are shown, never obeyed. Control characters
// (an escape sequence would act on the user's terminal) become \xNN.
QString printable(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    QString result;
    for (const QChar c : text) {
        // The test runs on decoded characters, so the bytes 0x80 to 0x9f inside a longer UTF-8
        // sequence do not trip it. ESC (0x1b) becomes the four characters \x1b.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result.trimmed();
}

// The database keeps a device's own strings in "_ENC" with \xNN escapes; the plain
// property has blanks turned into '_'. The escaped form is the faithful one.
QString deviceString(udev_device *device, const char *name)
{
    const QByteArray encodedName = QByteArray(name) + "_ENC";
    const char *encoded = udev_device_get_property_value(device, encodedName.constData());
    if (!encoded) {
        const char *plain = udev_device_get_property_value(device, name);
        return plain ? printable(plain) : QString();
    }
    // Bytes are gathered first and decoded together at the end, because one UTF-8 character may be
    // spread over several escapes: \xc3\xa9 is a single letter.
    QByteArray bytes;
    for (const char *p = encoded; *p; ++p) {
        // The tests run left to right and stop at the terminating zero, so a cut-off escape at the
        // end is not read past and is copied as it stands.
        if (p[0] == '\\' && p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2]))
            && std::isxdigit(static_cast<unsigned char>(p[3]))) {
            bytes += char(QByteArray(p + 2, 2).toInt(nullptr, 16));
            // Three here and one from the loop pass the four characters of the escape.
            p += 3;
        } else {
            bytes += *p;
        }
    }
    return printable(bytes);
}

// The driver that serves the port: that of the nearest device above it that has one,
// passing over the serial core's own port and controller devices.
QString driverOf(udev_device *tty)
{
    // A parent is owned by its child and lives as long as it does, so these pointers are not put
    // in a UdevPtr: that would drop a reference never taken.
    for (udev_device *d = udev_device_get_parent(tty); d; d = udev_device_get_parent(d)) {
        const char *subsystem = udev_device_get_subsystem(d);
        if (subsystem && qstrcmp(subsystem, "serial-base") == 0)
            continue;
        if (const char *driver = udev_device_get_driver(d))
            return QString::fromUtf8(driver);
    }
    return {};
}

bool isEmptyUartSlot(udev_device *tty)
{
    // The serial core reports an 8250 slot where no UART answered as type 0.
    const char *type = udev_device_get_sysattr_value(tty, "type");
    // A device without a "type" attribute is no 8250 slot and stays in the list.
    return type && qstrcmp(type, "0") == 0;
}

SerialPortInfo portInfo(udev_device *tty)
{
    SerialPortInfo info;
    info.path = QString::fromUtf8(udev_device_get_devnode(tty));
    for (const QString &link : property(tty, "DEVLINKS").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The first by-id link wins when a device has several.
        if (link.startsWith(QLatin1String("/dev/serial/by-id/"))) {
            info.byIdLink = link;
            break;
        }
    }
    info.driver = driverOf(tty);
    const QString bus = property(tty, "ID_BUS");
    info.vendorId = property(tty, "ID_VENDOR_ID");
    // A vendor id alone does not make a USB device, since other buses have them too: with ID_BUS
    // "pci" the id is cleared again below, as isUsb() goes by it. A missing ID_BUS is taken as
    // USB.
    if (!info.vendorId.isEmpty() && (bus.isEmpty() || bus == QLatin1String("usb"))) {
        info.productId = property(tty, "ID_MODEL_ID");
        info.maker = deviceString(tty, "ID_VENDOR");
        info.product = deviceString(tty, "ID_MODEL");
        info.serialNumber = printable(property(tty, "ID_SERIAL_SHORT").toUtf8());
    } else {
        info.vendorId.clear();
    }
    return info;
}

} // namespace

QString SerialPortInfo::describe() const
{
    QString line = path;
    if (!byIdLink.isEmpty())
        line += QStringLiteral(" (%1)").arg(byIdLink);
    QStringList details;
    details << (driver.isEmpty() ? QStringLiteral("no driver") : driver);
    if (isUsb()) {
        details << QStringLiteral("USB %1:%2").arg(vendorId, productId);
        for (const QString &text : {maker, product})
            if (!text.isEmpty())
                details << text;
        if (!serialNumber.isEmpty())
            details << QStringLiteral("serial %1").arg(serialNumber);
    }
    return line + QStringLiteral(": ") + details.join(QStringLiteral(", "));
}

QString SerialPortInfo::description() const
{
    // Trimming removes the joining blank when maker or product is empty, and leaves nothing when
    // both are.
    const QString name = QStringList({maker, product}).join(QLatin1Char(' ')).trimmed();
    if (isUsb())
        return name.isEmpty() ? QStringLiteral("USB %1:%2").arg(vendorId, productId) : name;
    return driver.isEmpty() ? QStringLiteral("serial port") : QStringLiteral("serial port, driver %1").arg(driver);
}

std::vector<SerialPortInfo> ListSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    // Declared before the enumeration and the devices made from it, so it is released after them.
    const UdevPtr<udev> context(udev_new());
    if (!context)
        return ports;
    const UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0
        || udev_enumerate_scan_devices(enumeration.get()) < 0)
        return ports;
    udev_list_entry *entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
    {
        const UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device may vanish between the scan and this lookup, which then gives null. The node is
        // checked here because portInfo takes it for granted.
        if (!tty || !udev_device_get_parent(tty.get()) || !udev_device_get_devnode(tty.get())
            || isEmptyUartSlot(tty.get()))
            continue;
        ports.push_back(portInfo(tty.get()));
    }
    // Natural order: ttyS2 before ttyS10.
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo &a, const SerialPortInfo &b) {
        // The key is the path without its trailing digits, then those digits as a number:
        // "/dev/ttyS10" gives ("/dev/ttyS", 10), which sorts after ("/dev/ttyS", 2). A path
        // without trailing digits counts as 0.
        auto key = [](const QString &p) {
            qsizetype digits = p.size();
            while (digits > 0 && p.at(digits - 1).isDigit())
                --digits;
            return std::pair(p.left(digits), p.mid(digits).toULongLong());
        };
        return key(a.path) < key(b.path);
    });
    return ports;
}

QStringList ListSerialPortPaths()
{
    QStringList paths;
    for (const SerialPortInfo &port : ListSerialPorts())
        paths << port.path;
    return paths;
}

const SerialPortInfo *FindSerialPort(const std::vector<SerialPortInfo> &ports, const QString &path)
{
    // The links are followed one by one, as many as the kernel would follow.
    QString target = path;
    // symLinkTarget gives an absolute path, so a relative link still compares with the device
    // paths. The limit ends the loop on links that form a circle.
    for (int hops = 0; hops < 40 && QFileInfo(target).isSymLink(); ++hops)
        target = QFileInfo(target).symLinkTarget();
    for (const SerialPortInfo &port : ports) {
        // The path as given is compared too, so a listed port is found even when its link or node
        // is gone from the file system. The result points into `ports` and is valid while that
        // vector lives unchanged.
        if (port.path == path || port.byIdLink == path || port.path == target)
            return &port;
    }
    return nullptr;
}

QString DescribeDevicePath(const QString &path, const std::vector<SerialPortInfo> &ports)
{
    const SerialPortInfo *port = FindSerialPort(ports, path);
    if (!port)
        return path;
    QStringList what;
    // The device path is added when it tells something new: "/dev/ttyUSB0" itself gives
    // "/dev/ttyUSB0 (FTDI FT232R USB UART)", without naming the path twice.
    if (port->path != path)
        what << port->path;
    what << port->description();
    return QStringLiteral("%1 (%2)").arg(path, what.join(QStringLiteral(", ")));
}
