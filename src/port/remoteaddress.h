#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct LineSettings;

// A port on another machine, named as a URL in place of a device path:
// rfc2217://HOST:PORT (a serial port served with its line settings) or
// socket://HOST:PORT (a raw TCP stream). HOST is a name, an IPv4 address or an IPv6
// address in brackets.
struct RemoteAddress {
    enum class Kind { Rfc2217, Socket };
    Kind kind = Kind::Socket;
    QByteArray host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    // "HOST:PORT", with the brackets back around an IPv6 address.
    QString hostAndPort() const;
};

// The device names a port on another machine: it starts with a URL scheme
// ("letters://"). Such a name is never opened as a file.
bool IsRemoteDevice(const QByteArray &device);

// The address a remote device names, or what is wrong with it as a user reads it
// ("no port number after the host"); for a device that IsRemoteDevice refuses, empty
// with no problem either.
struct ParsedRemoteAddress {
    std::optional<RemoteAddress> address;
    QString problem;
};
ParsedRemoteAddress ParseRemoteAddress(const QByteArray &device);

// A remote device as a user reads it, for the port list's tool tip:
// "socket://rack:4001, a raw TCP stream: line settings cannot be sent".
QString DescribeRemoteDevice(const QByteArray &device);

// How the line of `device` is set, as a user reads it: the settings, or over
// socket:// that none can be sent.
QString DescribeLineOf(const QByteArray &device, const LineSettings &settings);
