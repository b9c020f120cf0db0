#pragma once

#include <QString>

// The two kinds of log line. `text` is shown as it is; the count is the number of
// bytes sent or received, whatever the text looks like. The fixed pieces ("Send
// Data = ", "Receive Data : ", " : ", " Bytes", the same word for 0 and 1) are the
// product's own and read by users and their scripts: keep them exactly; the
// window's other fixed texts are in app/windowtexts.h.
inline QString SendLogLine(const QString &text, qsizetype count)
{
    return QStringLiteral("Send Data = ") + text + QStringLiteral(" : ") + QString::number(count)
        + QStringLiteral(" Bytes");
}

inline QString ReceiveLogLine(const QString &text, qsizetype count)
{
    // Built in one piece: this runs once per receive event.
    const QLatin1StringView head("Receive Data : "), middle(" : "), tail(" Bytes");
    const QString number = QString::number(count);
    QString line;
    line.reserve(head.size() + text.size() + middle.size() + number.size() + tail.size());
    line.append(head).append(text).append(middle).append(number).append(tail);
    return line;
}
