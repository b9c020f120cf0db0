#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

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
