#include "logview/logbytes.h"

#include "formats/codepage.h"
#include "formats/loglines.h"
#include "logview/logtext.h"

#include <algorithm>
#include <optional>

namespace {

struct Span {
    qsizetype from = 0, to = 0;
};

// Where the received text of a receive line lies. The fixed parts are read off
// ReceiveLogLine itself, and the line must be what it makes of that text.
std::optional<Span> receivedText(QStringView line, const CodePage &codePage)
{
    static const QChar probe(0xFFFF); // a noncharacter: never in a line
    static const QString made = ReceiveLogLine(QString(probe), 0);
    static const qsizetype headLength = made.indexOf(probe);
    // What follows the text up to the count (" : "); the count's digits come last.
    static const QString middle = made.mid(headLength + 1, made.indexOf(QLatin1Char('0')) - headLength - 1);
    if (line.size() < headLength || !line.startsWith(QStringView(made).first(headLength)))
        return std::nullopt;
    const qsizetype end = line.lastIndexOf(middle);
    if (end < headLength)
        return std::nullopt;
    const QStringView text = line.sliced(headLength, end - headLength);
    if (ReceiveLogLine(text.toString(), codePage.toBytes(text).size()) != line)
        return std::nullopt;
    return Span{headLength, end};
}

} // namespace

QByteArray LogReceivedBytes(QStringView line, std::int64_t shownFrom, std::int64_t shownTo, const CodePage &codePage)
{
    const std::optional<Span> text = receivedText(line, codePage);
    if (!text || shownFrom >= shownTo)
        return {};
    // The characters of the line whose shown text meets the range: a mark stands for
    // one character, other text is shown as it is.
    qsizetype first = -1, last = -1, at = 0;
    std::int64_t shown = 0;
    LogForEachRun(line, [&](QStringView run, bool mark) {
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
    if (first > 0 && line[first].isLowSurrogate() && line[first - 1].isHighSurrogate())
        --first;
    if (last + 1 < line.size() && line[last].isHighSurrogate() && line[last + 1].isLowSurrogate())
        ++last;
    first = std::max(first, text->from);
    last = std::min(last, text->to - 1);
    if (first > last)
        return {};
    return codePage.toBytes(line.sliced(first, last - first + 1));
}
