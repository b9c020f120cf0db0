/*
 * Rebuilds shown lines from the store's records on demand; a range of positions is cut from just
 * the lines it touches.
 */
#include "logview/logshown.h"

QString LogShown::line(qsizetype line) const
{
    const LogRecord raw = m_store.line(line);
    QString shown = formed(raw);
    return shown.isNull() ? LogShownText(raw.text) : shown;
}

QString LogShown::text(std::int64_t from, std::int64_t to) const
{
    from = clamped(from);
    // Needs `from` clamped first, so that the bounds are in order; a reversed range becomes empty.
    to = std::clamp<std::int64_t>(to, from, length());
    QString text;
    if (from == to)
        return text;
    const qsizetype firstLine = lineOf(from), lastLine = lineOf(to);
    for (qsizetype l = firstLine; l <= lastLine; ++l) {
        const std::int64_t start = lineStart(l);
        const QString shown = line(l);
        // With lines "ab" and "cd", 1 to 4 takes "b", '\n', then "c" (from - start is -2, clamped
        // to 0).
        const qsizetype a = std::clamp<std::int64_t>(from - start, 0, shown.size());
        const qsizetype b = std::clamp<std::int64_t>(to - start, 0, shown.size());
        text += QStringView(shown).sliced(a, b - a);
        if (l < lastLine || to > start + shown.size())
            text += QLatin1Char('\n');
    }
    return text;
}
