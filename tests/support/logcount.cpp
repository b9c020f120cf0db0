/*
 * Adds up the numbers that stand just before the closing " Bytes" of the receive lines, and counts
 * those lines on request.
 */
#include "support/logcount.h"

qint64 receivedByteCount(const QStringList &receiveLog, qsizetype *receiveLines)
{
    static const QString head = QStringLiteral("Receive Data : ");
    static const QString tail = QStringLiteral(" Bytes");
    qint64 sum = 0;
    qsizetype lines = 0;
    for (const QString &line : receiveLog) {
        if (!line.startsWith(head) || !line.endsWith(tail))
            continue;
        const qsizetype end = line.size() - tail.size();
        // In "Receive Data : 12 Bytes" `end` is 17 and the last space before it is at 14, so the
        // number starts at 15.
        const qsizetype start = line.lastIndexOf(QLatin1Char(' '), end - 1) + 1;
        sum += QStringView(line).mid(start, end - start).toLongLong();
        ++lines;
    }
    if (receiveLines)
        *receiveLines = lines;
    return sum;
}
