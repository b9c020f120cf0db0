/*
 * Words line settings for the user, checks them against what a serial line can have, and works out
 * how long a write may take. The functions depend on their arguments alone, and nothing here
 * touches a device. LineSettingsProblem reports just the first field out of range, so a caller
 * sees one problem at a time.
 */
#include "port/linesettings.h"

QString DescribeFlow(LineSettings::Flow flow)
{
    switch (flow) {
    case LineSettings::Flow::None:
        break;
    case LineSettings::Flow::Hardware:
        return QStringLiteral("hardware flow control (RTS/CTS)");
    case LineSettings::Flow::Software:
        return QStringLiteral("software flow control (XON/XOFF)");
    }
    return QStringLiteral("no flow control");
}

QString DescribeParity(LineSettings::Parity parity)
{
    // Indexed by the enumerator's value, so the order must follow LineSettings::Parity; kParity
    // below relies on the same order.
    static const char *const kNames[] = {"no", "odd", "even", "mark", "space"};
    return QStringLiteral("%1 parity").arg(QLatin1StringView(kNames[int(parity)]));
}

QString DescribeLineSettings(const LineSettings &s)
{
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    const QString flow = DescribeFlow(s.flow);
    QString text = QStringLiteral("%1 baud, %2%3%4, %5, DTR %6")
                       .arg(s.baudRate)
                       .arg(s.dataBits)
                       .arg(QLatin1Char(kParity[int(s.parity)]))
                       .arg(s.stopBits)
                       .arg(flow, s.dtr ? QStringLiteral("on") : QStringLiteral("off"));
    // Under hardware flow control the rts field does not decide the state of RTS, so it is left
    // out of the text.
    if (s.flow != LineSettings::Flow::Hardware)
        text += QStringLiteral(", RTS %1").arg(s.rts ? QStringLiteral("on") : QStringLiteral("off"));
    return text;
}

QString LineSettingsProblem(const LineSettings &s)
{
    if (s.baudRate == 0)
        return QStringLiteral("the rate must be above 0 baud");
    if (s.dataBits < 5 || s.dataBits > 8)
        return QStringLiteral("5 to 8 data bits, not %1").arg(s.dataBits);
    if (s.stopBits != 1 && s.stopBits != 2)
        return QStringLiteral("1 or 2 stop bits, not %1").arg(s.stopBits);
    return {};
}

std::optional<std::chrono::milliseconds> WriteTimeout(const LineSettings &s, qsizetype bytes)
{
    using std::chrono::milliseconds;
    if (s.flow != LineSettings::Flow::None)
        return std::nullopt;
    const milliseconds margin = milliseconds(1000) + milliseconds(100) * bytes;
    // Returning here at 0 baud also keeps the division below from a zero divisor.
    if (s.baudRate >= 9600 || s.baudRate == 0) // no port opens at 0 baud
        return margin;
    // The leading 1 is the start bit. At 300 baud 8N1, 10 bytes of 10 bits give (100000 + 299) /
    // 300 = 334 ms, which on top of the 2000 ms margin makes 2334 ms.
    const qint64 bitsPerByte = 1 + s.dataBits + (s.parity == LineSettings::Parity::None ? 0 : 1) + s.stopBits;
    // Rounded up: the line is never given less than it needs.
    const qint64 lineMs = (qint64(bytes) * bitsPerByte * 1000 + s.baudRate - 1) / s.baudRate;
    return margin + milliseconds(lineMs);
}
