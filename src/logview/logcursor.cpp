/*
 * Turns keys, mouse points and text offsets into a caret and a selection over the shown text. A
 * key goes through moved(), which only works out the target, and then place(), the one method that
 * writes the anchor and the position. A press records its unit and the span it selected, and later
 * drags grow the selection from that record. Points become columns through LogColumnAt, which uses
 * the same widths as xOf, so vertical moves and clicks agree. Positions run over the whole text,
 * with the '\n' between two lines counted as one.
 */
#include "logview/logcursor.h"

#include <QString>

#include <algorithm>

// Adds up widths from the left until a cell holds x. With cells 8 wide, x = 11 lies in the left
// half of the second and gives cell 1, caret 1; x = 13 gives cell 1, caret 2. A negative x gives
// the first character that has a width, with the caret before it.
LogColumn LogColumnAt(QStringView shown, qreal x, const LogAdvance &advance)
{
    qreal left = 0;
    for (qsizetype column = 0; column < shown.size(); ++column) {
        const qreal width = advance(shown, column);
        if (width <= 0 || x >= left + width) {
            left += width;
            continue;
        }
        if (x < left + width / 2)
            return {column, column};
        // Skips what has no width, so that the caret lands behind a surrogate pair and not between
        // its halves.
        qsizetype after = column + 1;
        while (after < shown.size() && advance(shown, after) <= 0)
            ++after;
        return {column, after};
    }
    return {shown.size(), shown.size()};
}

// Leaves m_preferredX alone, because move() must keep it from one Up or Down to the next; select()
// and press() reset it themselves.
void LogCursor::place(std::int64_t anchor, std::int64_t position)
{
    m_anchor = m_text.clamped(anchor);
    m_position = m_text.clamped(position);
}

void LogCursor::select(std::int64_t anchor, std::int64_t position)
{
    m_preferredX = -1;
    place(anchor, position);
}

void LogCursor::move(Move move, bool extend, qsizetype pageLines)
{
    if (!extend && hasSelection() && (move == Move::Left || move == Move::Right)) {
        const std::int64_t edge = move == Move::Left ? selection().start : selection().end;
        select(edge, edge);
        return;
    }
    const bool vertical = move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    const std::int64_t to = moved(move, pageLines);
    // The first vertical move stores the caret's x before place() changes it, and those after it
    // reuse it. From x = 320 a short line leaves the caret at its end, yet a long line after it is
    // entered at 320 again.
    if (!vertical)
        m_preferredX = -1;
    else if (m_preferredX < 0)
        m_preferredX = xOf(m_position);
    place(extend ? m_anchor : to, to);
}

std::int64_t LogCursor::moved(Move move, qsizetype pageLines) const
{
    if (m_text.isEmpty())
        return 0;
    const qsizetype line = m_text.lineOf(m_position);
    const std::int64_t start = m_text.lineStart(line), end = m_text.lineEnd(line);
    const qsizetype lastLine = m_text.lineCount() - 1;
    // Left and Right cross to the line next to it over its '\n', and never stop
    // between the halves of a surrogate pair.
    switch (move) {
    case Move::Left:
    case Move::WordLeft: {
        // The position start - 1 is the end of the line above, just before its '\n'.
        if (m_position <= start)
            return line > 0 ? start - 1 : start;
        if (move == Move::WordLeft)
            return wordStart(m_position, false);
        const QString shown = m_text.line(line);
        // One step back can land on a low half: with a letter and a surrogate pair, Left from 3
        // gives 2, which is then moved to 1.
        qsizetype column = m_position - start - 1;
        if (column > 0 && shown[column].isLowSurrogate() && shown[column - 1].isHighSurrogate())
            --column;
        return start + column;
    }
    case Move::Right:
    case Move::WordRight: {
        if (m_position >= end)
            return line < lastLine ? end + 1 : end;
        if (move == Move::WordRight)
            return wordStart(m_position, true);
        const QString shown = m_text.line(line);
        qsizetype column = m_position - start + 1;
        if (column < shown.size() && shown[column].isLowSurrogate() && shown[column - 1].isHighSurrogate())
            ++column;
        return start + column;
    }
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown: {
        const bool page = move == Move::PageUp || move == Move::PageDown;
        // A page of no lines still moves by one.
        const qsizetype step = page ? std::max<qsizetype>(1, pageLines) : 1;
        const bool up = move == Move::Up || move == Move::PageUp;
        const qsizetype target = std::clamp<qsizetype>(line + (up ? -step : step), 0, lastLine);
        // The clamp found no line further on, so the caret goes to the line's own start or end.
        if (target == line)
            return up ? start : end;
        // On the first vertical move nothing is stored yet, as move() does that after this call;
        // xOf gives the same value here.
        const qreal x = m_preferredX >= 0 ? m_preferredX : xOf(m_position);
        return m_text.lineStart(target) + LogColumnAt(m_text.line(target), x, m_advance).caret;
    }
    case Move::LineStart:
        return start;
    case Move::LineEnd:
        return end;
    case Move::Start:
        return 0;
    case Move::End:
        return m_text.length();
    }
    return m_position;
}

// The start of the next word after `position` in its line (the line's end when
// there is none), or of the word before it (the line's start).
std::int64_t LogCursor::wordStart(std::int64_t position, bool forward) const
{
    const qsizetype line = m_text.lineOf(position);
    const std::int64_t start = m_text.lineStart(line);
    const QString shown = m_text.line(line);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, shown);
    finder.setPosition(int(position - start));
    for (;;) {
        const qsizetype column = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (column < 0)
            return forward ? start + shown.size() : start;
        // Boundaries lie after words and around punctuation too, so the walk goes on until a word
        // starts or the line ends. In "foo, bar", forward from 0 passes 3 and 4 and stops at 5.
        if (column == 0 || column == shown.size() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            return start + column;
    }
}

LogSpan LogCursor::pieceAt(std::int64_t position, QTextBoundaryFinder::BoundaryType type) const
{
    if (m_text.isEmpty())
        return {};
    position = m_text.clamped(position);
    const qsizetype line = m_text.lineOf(position);
    const std::int64_t start = m_text.lineStart(line), end = m_text.lineEnd(line);
    // Catches empty lines as well, so the finder below starts on a character.
    if (position >= end)
        return {end, line + 1 < m_text.lineCount() ? end + 1 : end};
    const QString shown = m_text.line(line);
    const int column = int(position - start);
    QTextBoundaryFinder finder(type, shown);
    finder.setPosition(column);
    // At a boundary the piece starts at the column itself; looking back from there would take in
    // the piece before.
    const qsizetype from = finder.isAtBoundary() ? column : finder.toPreviousBoundary();
    finder.setPosition(column);
    const qsizetype to = finder.toNextBoundary();
    return {start + std::max<qsizetype>(0, from), start + (to < 0 ? shown.size() : to)};
}

LogColumn LogCursor::columnAt(LogPoint at, std::int64_t *lineStart) const
{
    *lineStart = 0;
    // Must come before the clamp, which needs at least one line for its bounds to be in order.
    if (m_text.isEmpty())
        return {};
    const qsizetype line = std::clamp<qsizetype>(at.line, 0, m_text.lineCount() - 1);
    *lineStart = m_text.lineStart(line);
    return LogColumnAt(m_text.line(line), at.x, m_advance);
}

std::int64_t LogCursor::caretAt(LogPoint at) const
{
    std::int64_t lineStart = 0;
    const LogColumn column = columnAt(at, &lineStart);
    return lineStart + column.caret;
}

std::int64_t LogCursor::characterAt(LogPoint at) const
{
    std::int64_t lineStart = 0;
    const LogColumn column = columnAt(at, &lineStart);
    return lineStart + column.cell;
}

qreal LogCursor::xOf(std::int64_t position) const
{
    if (m_text.isEmpty())
        return 0;
    const qsizetype line = m_text.lineOf(position);
    const QString shown = m_text.line(line);
    const qsizetype column = std::clamp<std::int64_t>(position - m_text.lineStart(line), 0, shown.size());
    qreal x = 0;
    for (qsizetype i = 0; i < column; ++i)
        x += m_advance(shown, i);
    return x;
}

// Words and lines go by the character under the mouse, not the nearest caret: on the right half of
// a word's last letter the caret is already past the word. A line's span leaves out its '\n'.
LogSpan LogCursor::unitAt(LogPoint at, Unit unit) const
{
    if (unit == Unit::Word)
        return wordAt(characterAt(at));
    if (unit == Unit::Line && !m_text.isEmpty()) {
        const qsizetype line = m_text.lineOf(characterAt(at));
        return {m_text.lineStart(line), m_text.lineEnd(line)};
    }
    const std::int64_t caret = caretAt(at);
    return {caret, caret};
}

// Sets the m_unit and m_pressed that drag() works from. When extending, the pressed span is empty
// at the old anchor, so a drag goes on by characters from there.
void LogCursor::press(LogPoint at, Unit unit, bool extend)
{
    m_preferredX = -1;
    m_unit = extend ? Unit::Char : unit;
    if (extend) {
        m_pressed = {m_anchor, m_anchor};
        place(m_anchor, caretAt(at));
        return;
    }
    m_pressed = unitAt(at, unit);
    place(m_pressed.start, m_pressed.end);
}

void LogCursor::drag(LogPoint at)
{
    if (m_unit == Unit::Char) {
        place(m_pressed.start, caretAt(at));
        return;
    }
    // Whole units: the selection keeps what the press selected and grows from its
    // far end towards the mouse.
    const LogSpan unit = unitAt(at, m_unit);
    // With 10 to 14 pressed, dragging to a word at 4 to 7 puts the anchor at 14 and the caret at
    // 4; dragging to 20 to 25 gives 10 and 25.
    if (unit.start < m_pressed.start)
        place(m_pressed.end, unit.start);
    else
        place(m_pressed.start, std::max(unit.end, m_pressed.end));
}
