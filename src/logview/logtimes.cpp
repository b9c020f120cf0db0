#include "logview/logtimes.h"

#include "formats/timetext.h"

namespace {

// "+0.012": seconds to the millisecond, signed, as a stopwatch shows them; a clock
// set back between the two gives a minus.
QString difference(std::int64_t ms)
{
    const std::int64_t magnitude = ms < 0 ? -ms : ms;
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

const QLatin1StringView kAfterSend(" after send");

} // namespace

QString LogTimeText(LogTimes times, std::int64_t time, std::optional<std::int64_t> before)
{
    switch (times) {
    case LogTimes::None:
        break;
    case LogTimes::TimeOfDay:
        // "2026-12-15T14:03:07.123+01:00": the part after the date, to the millisecond.
        return LocalTimeText(time).mid(11, 12);
    case LogTimes::SincePrevious:
        return before ? difference(time - *before) : QString();
    case LogTimes::SinceSend:
        return before ? difference(time - *before) + kAfterSend : QString();
    }
    return {};
}

QString LogTimeTemplate(LogTimes times)
{
    switch (times) {
    case LogTimes::None:
        break;
    case LogTimes::TimeOfDay:
        return QStringLiteral("00:00:00.000");
    case LogTimes::SincePrevious:
        return QStringLiteral("+000000.000");
    case LogTimes::SinceSend:
        return QStringLiteral("+000000.000") + kAfterSend;
    }
    return {};
}
