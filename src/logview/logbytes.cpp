#include "logview/logbytes.h"

#include "formats/codepage.h"
#include "logview/logform.h"
#include "logview/logtext.h"

#include <algorithm>
#include <optional>

namespace {

struct Span {
    qsizetype from = 0, to = 0;
};

// Where the received text of a receive line lies: a line of the receive line's
// shape whose text stands for exactly the bytes it counts.
std::optional<Span> receivedText(QStringView line, const CodePage &codePage)
{
    const std::optional<LogDataPiece> piece = LogDataPieceOf(line);
    if (!piece || codePage.toBytes(line.sliced(piece->from, piece->to - piece->from)).size() != piece->bytes)
        return std::nullopt;
    return Span{piece->from, piece->to};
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
