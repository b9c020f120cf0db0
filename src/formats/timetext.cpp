#include "formats/timetext.h"

#include <QDateTime>

#include <climits>
#include <cstdlib>

QString LocalTimeText(std::int64_t msSinceEpoch)
{
    // Local time is slow to work out: a saved log asks for it a million times, and
    // the lines of one second share all but the milliseconds. The offset can only
    // change between seconds.
    thread_local std::int64_t second = INT64_MIN;
    thread_local QString head; // "2026-12-15T14:03:07."
    thread_local QString offset; // "+01:00"
    const std::int64_t ms = ((msSinceEpoch % 1000) + 1000) % 1000;
    const std::int64_t thisSecond = msSinceEpoch - ms;
    if (thisSecond != second) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(thisSecond);
        // Written out rather than taken from Qt's ISO text, which writes a zero offset
        // as "Z": one form, however the zone stands.
        const int seconds = local.offsetFromUtc();
        const int minutes = std::abs(seconds) / 60;
        offset = QStringLiteral("%1%2:%3")
                     .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
        head = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss."));
        second = thisSecond;
    }
    QString text;
    text.reserve(head.size() + 3 + offset.size());
    text += head;
    text += QLatin1Char(char('0' + ms / 100));
    text += QLatin1Char(char('0' + ms / 10 % 10));
    text += QLatin1Char(char('0' + ms % 10));
    text += offset;
    return text;
}
