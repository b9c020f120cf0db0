#include "logview/logbytes.h"

#include "formats/codepage.h"
#include "logview/logform.h"
#include "logview/logtext.h"

#include <algorithm>
#include <numeric>
#include <vector>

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
    // The record's own bytes: decoding them again says how many each character of
    // the text stands for.
    std::vector<std::uint8_t> widths;
    codePage.toText(line.bytes, widths);
    const auto width = [&](qsizetype from, qsizetype to) {
        return std::accumulate(widths.begin() + std::min<qsizetype>(from, qsizetype(widths.size())),
                               widths.begin() + std::min<qsizetype>(to, qsizetype(widths.size())), qsizetype(0));
    };
    const qsizetype byteFrom = width(0, first - line.dataFrom);
    return line.bytes.mid(byteFrom, width(first - line.dataFrom, last + 1 - line.dataFrom));
}

QByteArray LogReceivedBytes(QStringView line, std::int64_t shownFrom, std::int64_t shownTo, const CodePage &codePage)
{
    return LogReceivedBytes(LogRecordOfText(line, codePage), shownFrom, shownTo, codePage);
}
