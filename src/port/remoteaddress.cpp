/*
 * Recognizes a device name that is a URL for a port on another machine, splits it into kind, host
 * and port number, and words the outcome for the user. Parsing runs scheme, host, port, and the
 * first problem met ends it with a message and no address. A name without a well-formed scheme
 * gives neither, which tells a device path from a bad URL. The describing functions parse the name
 * anew on each call.
 */
#include "port/remoteaddress.h"

#include "port/linesettings.h"

#include <QList>

#include <cctype>

#include <arpa/inet.h>

namespace {

constexpr QByteArrayView kSeparator = "://";

// Where the scheme ends, when the name starts with one: a letter, then letters,
// digits, '+', '-' or '.'.
qsizetype schemeEnd(const QByteArray &device)
{
    const qsizetype end = device.indexOf(kSeparator);
    // No separator gives -1 and "://rack" gives 0, and neither has a scheme. The cast is needed
    // because std::isalpha is undefined for a negative char.
    if (end <= 0 || !std::isalpha(static_cast<unsigned char>(device.front())))
        return -1;
    for (char c : device.first(end)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return -1;
    }
    return end;
}

// A host name as the resolver takes one: dot-separated labels of letters, digits
// and '-', none empty or longer than 63, no label starting or ending with '-'.
bool isHostName(const QByteArray &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // A leading, trailing or doubled dot makes split() give an empty label, so "rack." is refused.
    // An IPv4 address passes as labels of digits.
    for (const QByteArray &label : host.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
        }
    }
    return true;
}

bool isIpv6(const QByteArray &host)
{
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.constData(), &address) == 1;
}

} // namespace

QString RemoteAddress::hostAndPort() const
{
    const QString name = QString::fromLatin1(host);
    // Of the hosts the parser accepts, only an IPv6 address holds a ':', so that alone decides on
    // the brackets.
    return QStringLiteral("%1:%2").arg(host.contains(':') ? QLatin1Char('[') + name + QLatin1Char(']') : name).arg(port);
}

bool IsRemoteDevice(const QByteArray &device)
{
    return schemeEnd(device) > 0;
}

ParsedRemoteAddress ParseRemoteAddress(const QByteArray &device)
{
    const qsizetype end = schemeEnd(device);
    if (end < 0)
        return {};
    const QByteArray scheme = device.first(end);
    const auto refuse = [](const QString &problem) { return ParsedRemoteAddress{std::nullopt, problem}; };
    RemoteAddress address;
    if (scheme == "rfc2217")
        address.kind = RemoteAddress::Kind::Rfc2217;
    else if (scheme == "socket")
        address.kind = RemoteAddress::Kind::Socket;
    else
        return refuse(QStringLiteral("a port URL is rfc2217://HOST:PORT or socket://HOST:PORT, not %1://")
                          .arg(QString::fromLocal8Bit(scheme)));

    const QByteArray rest = device.sliced(end + kSeparator.size());
    if (rest.contains('/') || rest.contains('?') || rest.contains('@'))
        return refuse(QStringLiteral("a port URL is %1://HOST:PORT, with no path, options or user")
                          .arg(QString::fromLatin1(scheme)));
    qsizetype colon = -1;
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        if (close < 0)
            return refuse(QStringLiteral("the IPv6 address has no closing ']'"));
        // For "[::1]:4001" the bracket closes at 4, so the host is the 3 characters from 1, "::1",
        // and the colon is at 5. For "[::1]" the colon stays -1, which is refused below as a
        // missing port number.
        address.host = rest.sliced(1, close - 1);
        if (!isIpv6(address.host))
            return refuse(QStringLiteral("'%1' is no IPv6 address").arg(QString::fromLocal8Bit(address.host)));
        if (close + 1 < rest.size() && rest.at(close + 1) != ':')
            return refuse(QStringLiteral("a ':' and the port number come after the ']'"));
        colon = close + 1 < rest.size() ? close + 1 : -1;
    } else {
        // The last ':' splits off the port, so "::1:4001" leaves "::1" as the host; the ':' still
        // in it shows an IPv6 address without brackets.
        colon = rest.lastIndexOf(':');
        address.host = colon < 0 ? rest : rest.first(colon);
        if (address.host.contains(':'))
            return refuse(QStringLiteral("an IPv6 address goes in brackets: [%1]").arg(QString::fromLocal8Bit(address.host)));
        if (address.host.isEmpty())
            return refuse(QStringLiteral("no host before the port number"));
        if (!isHostName(address.host))
            return refuse(QStringLiteral("'%1' is no host name or address").arg(QString::fromLocal8Bit(address.host)));
    }
    if (colon < 0)
        return refuse(QStringLiteral("no port number after the host (HOST:PORT)"));
    const QByteArray port = rest.sliced(colon + 1);
    // Five digits hold 65535 and keep toInt() from overflowing; "00080" still counts as 80.
    // Anything that is not a number becomes 0 and fails the same range test as "0" or "70000".
    bool number = !port.isEmpty() && port.size() <= 5;
    for (char c : port)
        number = number && c >= '0' && c <= '9';
    const int value = number ? port.toInt() : 0;
    if (value < 1 || value > 65535)
        return refuse(QStringLiteral("the port number is 1 to 65535, not '%1'").arg(QString::fromLocal8Bit(port)));
    address.port = std::uint16_t(value);
    return {address, {}};
}

namespace {

// False for a device path too, so DescribeLineOf gives such a device its ordinary settings.
bool isRawSocket(const QByteArray &device)
{
    const ParsedRemoteAddress parsed = ParseRemoteAddress(device);
    return parsed.address && parsed.address->kind == RemoteAddress::Kind::Socket;
}

} // namespace

QString DescribeRemoteDevice(const QByteArray &device)
{
    const QString url = QString::fromLocal8Bit(device);
    return isRawSocket(device) ? QStringLiteral("%1, a raw TCP stream: line settings cannot be sent").arg(url)
                               : QStringLiteral("%1, a serial port on another machine (RFC 2217)").arg(url);
}

QString DescribeLineOf(const QByteArray &device, const LineSettings &settings)
{
    return isRawSocket(device) ? QStringLiteral("line settings cannot be sent over socket:// (a raw TCP stream)")
                               : DescribeLineSettings(settings);
}
