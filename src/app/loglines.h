#pragma once

#include <QString>

// The two kinds of log line. `text` is shown as it is; the count is the number of
// bytes sent or received, whatever the text looks like.
inline QString SendLogLine(const QString &text, qsizetype count)
{
    return QStringLiteral("Send Data = ") + text + QStringLiteral(" : ") + QString::number(count)
        + QStringLiteral(" Bytes");
}

inline QString ReceiveLogLine(const QString &text, qsizetype count)
{
    return QStringLiteral("Receive Data : ") + text + QStringLiteral(" : ") + QString::number(count)
        + QStringLiteral(" Bytes");
}
