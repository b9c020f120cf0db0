/*
 * Gives the shown text of stored lines, whole or as a stretch of positions that run on across the
 * lines.
 */
#include "logview/logshown.h"

#include "formats/codepage.h"
#include "logview/logform.h"

QString LogShown::formed(QStringView raw) const
{
    return m_form == LogForm::Text ? QString() : LogFormedLine(m_form, raw, CodePage::system());
}

QString LogShown::line(qsizetype line) const
{
    const QString raw = m_store.at(line);
    QString shown = formed(raw);
    // Null, not empty, is what marks a line the form leaves to the text form.
    return shown.isNull() ? LogShownText(raw) : shown;
}

QString LogShown::text(std::int64_t from, std::int64_t to) const
{
    // Clamped first, as the lower bound for `to`: a reversed range comes out empty.
    from = clamped(from);
    to = std::clamp<std::int64_t>(to, from, length());
    QString text;
    if (from == to)
        return text;
    const qsizetype firstLine = lineOf(from), lastLine = lineOf(to);
    for (qsizetype l = firstLine; l <= lastLine; ++l) {
        const std::int64_t start = lineStart(l);
        const QString shown = line(l);
        // For a line of 5 characters starting at 10, the range 12 to 14 gives a = 2 and b = 4.
        const qsizetype a = std::clamp<std::int64_t>(from - start, 0, shown.size());
        const qsizetype b = std::clamp<std::int64_t>(to - start, 0, shown.size());
        text += QStringView(shown).sliced(a, b - a);
        if (l < lastLine || to > start + shown.size())
            text += QLatin1Char('\n');
    }
    return text;
}
