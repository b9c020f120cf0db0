#include "port/linesettings.h"

QString DescribeLineSettings(const LineSettings &s)
{
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    QString flow;
    switch (s.flow) {
    case LineSettings::Flow::None:
        flow = QStringLiteral("no flow control");
        break;
    case LineSettings::Flow::Hardware:
        flow = QStringLiteral("hardware flow control (RTS/CTS)");
        break;
    case LineSettings::Flow::Software:
        flow = QStringLiteral("software flow control (XON/XOFF)");
        break;
    }
    QString text = QStringLiteral("%1 baud, %2%3%4, %5, DTR %6")
                       .arg(s.baudRate)
                       .arg(s.dataBits)
                       .arg(QLatin1Char(kParity[int(s.parity)]))
                       .arg(s.stopBits)
                       .arg(flow, s.dtr ? QStringLiteral("on") : QStringLiteral("off"));
    if (s.flow != LineSettings::Flow::Hardware)
        text += QStringLiteral(", RTS %1").arg(s.rts ? QStringLiteral("on") : QStringLiteral("off"));
    return text;
}
