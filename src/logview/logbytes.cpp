#include "logview/logbytes.h"

#include "formats/codepage.h"
#include "logview/logform.h"
#include "logview/logtext.h"

#include <algorithm>

QByteArray LogReceivedBytes(const LogRecord &line, std::int64_t shownFrom, std::int64_t shownTo,
                            const CodePage &codePage)
{
    if (!line.isReceive() || shownFrom >= shownTo)
        return {};
    const QStringView text = line.text;
    // The characters of the line whose shown text meets the range: a mark stands for
    // one character, other text is shown as it is.
    qsizetype first = -1, last = -1, at = 0;
    std::int64_t shown = 0;
    LogForEachRun(text, [&](QStringView run, bool mark) {
        const qsizetype characters = mark ? 1 : run.size();
        for (qsizetype i = 0; i < characters; ++i) {
            const std::int64_t start = shown + (mark ? 0 : i);
            const std::int64_t end = mark ? shown + run.size() : start + 1;
            if (start < shownTo && end > shownFrom) {
                if (first < 0)
                    first = at + i;
                last = at + i;
            }
        }
        at += characters;
        shown += run.size();
        return shown < shownTo;
    });
    if (first < 0)
        return {};
    // A surrogate pair goes whole, whichever half the range met.
    if (first > 0 && text[first].isLowSurrogate() && text[first - 1].isHighSurrogate())
        --first;
    if (last + 1 < text.size() && text[last].isHighSurrogate() && text[last + 1].isLowSurrogate())
        ++last;
    first = std::max(first, line.dataFrom);
    last = std::min(last, line.dataTo - 1);
    if (first > last)
        return {};
    // The record's own bytes, from where the characters before them end: the code
    // page only says how many bytes those characters stand for.
    const qsizetype byteFrom = codePage.toBytes(text.sliced(line.dataFrom, first - line.dataFrom)).size();
    const qsizetype byteCount = codePage.toBytes(text.sliced(first, last - first + 1)).size();
    return line.bytes.mid(byteFrom, byteCount);
}

QByteArray LogReceivedBytes(QStringView line, std::int64_t shownFrom, std::int64_t shownTo, const CodePage &codePage)
{
    return LogReceivedBytes(LogRecordOfText(line, codePage), shownFrom, shownTo, codePage);
}
