#pragma once

#include "formats/codepage.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <cstdint>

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

// A receive line is its head, the received text, the middle, the count, the tail.
namespace ReceiveLinePart {
inline constexpr QLatin1StringView head("Receive Data : ");
inline constexpr QLatin1StringView middle(" : ");
inline constexpr QLatin1StringView tail(" Bytes");
} // namespace ReceiveLinePart

namespace ReceiveLinePart {
// Built in one piece: this runs once per receive event, and for every receive line
// a log reads back.
template <class Text>
QString line(Text text, qsizetype count)
{
    const QString number = QString::number(count);
    QString line;
    line.reserve(head.size() + text.size() + middle.size() + number.size() + tail.size());
    line.append(head).append(text).append(middle).append(number).append(tail);
    return line;
}
} // namespace ReceiveLinePart

inline QString ReceiveLogLine(const QString &text, qsizetype count)
{
    return ReceiveLinePart::line(QStringView(text), count);
}

// A log line as it is made once and handed to a log: its text and when its event
// happened, and for a receive line also where the received text sits in the text and
// the bytes it stands for, so that nothing downstream reads the text back. A line
// without data (a status line, a send line) has dataFrom < 0 and no bytes.
struct LogRecord {
    QString text;
    qsizetype dataFrom = -1;
    qsizetype dataTo = -1;
    QByteArray bytes;
    std::int64_t time = 0; // ms since the epoch

    bool isReceive() const { return dataFrom >= 0; }
};

// The receive line of `bytes` whose text, as the code page makes it, is `text`.
template <class Text>
LogRecord ReceiveRecordOf(QByteArray bytes, Text text, std::int64_t time)
{
    const qsizetype from = ReceiveLinePart::head.size();
    const qsizetype count = bytes.size();
    return {ReceiveLinePart::line(text, count), from, from + text.size(), std::move(bytes), time};
}

// The receive line of `bytes`, their text in `codePage`. The bytes are those of one
// receive event: today one read of the port; a framing stage (a read, a line, a
// gap) would hand its frames here instead.
inline LogRecord MakeReceiveRecord(QByteArray bytes, std::int64_t time, const CodePage &codePage)
{
    const QString text = codePage.toText(bytes);
    return ReceiveRecordOf(std::move(bytes), QStringView(text), time);
}
