#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One serial port of this machine, as the system's device database knows it. Text
// that comes from a device (maker, product, serial number) is shown to a user: it
// holds no control characters (they are written as \xNN).
struct SerialPortInfo {
    QString path;     // "/dev/ttyUSB0"
    QString byIdLink; // "/dev/serial/by-id/usb-…", or empty
    QString driver;   // "ftdi_sio", "cdc_acm", "serial", …; empty when none is bound
    // USB adapters only; all empty otherwise.
    QString vendorId;  // "0403"
    QString productId; // "6001"
    QString maker;
    QString product;
    QString serialNumber;

    bool isUsb() const { return !vendorId.isEmpty(); }
    // One line: the path, the link, the driver, and for USB VID:PID, maker, product
    // and serial number, e.g.
    // "/dev/ttyUSB0 (/dev/serial/by-id/usb-FTDI_…): ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, serial A1B2"
    QString describe() const;
    // What the device is, for a person: maker and product for USB, else the driver.
    QString description() const;
};

// Every serial port: each "tty" device of the database that sits on a device of its
// own (virtual consoles and pseudo-terminals do not), less the slots of 8250-type
// UARTs where no UART was found. Sorted by path. Empty when the database cannot be
// read.
std::vector<SerialPortInfo> ListSerialPorts();
QStringList ListSerialPortPaths();

// The port that `path` leads to (the path itself, a link to it, or its by-id link),
// or nullptr.
const SerialPortInfo *FindSerialPort(const std::vector<SerialPortInfo> &ports, const QString &path);

// `path` and what stands behind it, for a person: "/dev/serial/by-id/usb-… (/dev/ttyUSB0,
// FTDI FT232R USB UART)"; the path alone when it leads to none of `ports`.
QString DescribeDevicePath(const QString &path, const std::vector<SerialPortInfo> &ports);
