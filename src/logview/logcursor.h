#pragma once

#include "logview/logshown.h"

#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

// How wide the character at `i` of a shown line is drawn. A surrogate pair's whole
// width is at its high half; its low half has none.
using LogAdvance = std::function<qreal(QStringView shown, qsizetype i)>;

// A stretch of the shown text.
struct LogSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const LogSpan &, const LogSpan &) = default;
};

// A point over the text: a line (clamped to the lines there are) and an x counted
// from where that line's first character is drawn.
struct LogPoint {
    qsizetype line = 0;
    qreal x = 0;
};

// The column rule: which column of a shown line lies under x. `cell` is the column
// of the character whose cell holds x (the line's length past its end); `caret` is
// the nearer edge of that cell, where a click puts the caret. Characters without a
// width (the low half of a surrogate pair) have no cell, and no caret goes before
// them.
struct LogColumn {
    qsizetype cell = 0;
    qsizetype caret = 0;
};
LogColumn LogColumnAt(QStringView shown, qreal x, const LogAdvance &advance);

// The caret and the selection of a log, as a read-only text box has them: moves by
// the keys, selection from a press by characters, words or lines, and the rules the
// view and the screen reader share for where a word is and which column is under a
// point. Knows no widget: positions of the shown text go in and out.
//
// The word rule: each line is cut at every word boundary into pieces (a word, a run
// of blanks, a punctuation mark); the word at a position is the piece that holds
// the character there. The '\n' after a line is a piece of its own; at the end of the
// text the piece is empty. A double click takes the character under the mouse, a
// screen reader the character at its offset, and Ctrl+arrows go to the starts of
// the pieces that are words (of letters or digits).
class LogCursor {
public:
    enum class Move { Left, Right, WordLeft, WordRight, Up, Down, PageUp, PageDown, LineStart, LineEnd, Start, End };
    // What a press selects, and a drag from it extends by.
    enum class Unit { Char, Word, Line };

    LogCursor(const LogShown &text, LogAdvance advance) : m_text(text), m_advance(std::move(advance)) {}

    std::int64_t anchor() const { return m_anchor; }
    std::int64_t position() const { return m_position; }
    bool hasSelection() const { return m_anchor != m_position; }
    LogSpan selection() const { return {std::min(m_anchor, m_position), std::max(m_anchor, m_position)}; }

    // Both clamped to the text; the caret goes to `position`.
    void select(std::int64_t anchor, std::int64_t position);
    // A key: moves the caret, and with `extend` keeps the anchor. Without it, Left and
    // Right first drop a selection at its near end. Up and Down keep the x the caret
    // had before the first of them; a page is `pageLines` lines.
    void move(Move move, bool extend, qsizetype pageLines);
    // The mouse: a press selects the unit at `at` (with `extend`, characters from the
    // anchor on); a drag from it selects whole units up to `at`.
    void press(LogPoint at, Unit unit, bool extend);
    void drag(LogPoint at);

    // The column rule, in positions of the text.
    std::int64_t caretAt(LogPoint at) const;
    std::int64_t characterAt(LogPoint at) const;
    // Where the cell of a position starts, from its line's first character.
    qreal xOf(std::int64_t position) const;

    // The word rule.
    LogSpan wordAt(std::int64_t position) const { return pieceAt(position, QTextBoundaryFinder::Word); }
    // The same rule cut at sentence boundaries.
    LogSpan sentenceAt(std::int64_t position) const { return pieceAt(position, QTextBoundaryFinder::Sentence); }

private:
    void place(std::int64_t anchor, std::int64_t position);
    std::int64_t moved(Move move, qsizetype pageLines) const;
    std::int64_t wordStart(std::int64_t position, bool forward) const;
    LogSpan unitAt(LogPoint at, Unit unit) const;
    LogSpan pieceAt(std::int64_t position, QTextBoundaryFinder::BoundaryType type) const;
    LogColumn columnAt(LogPoint at, std::int64_t *lineStart) const;

    const LogShown &m_text;
    LogAdvance m_advance;
    std::int64_t m_anchor = 0;
    std::int64_t m_position = 0;
    qreal m_preferredX = -1; // kept over Up and Down; < 0: none
    Unit m_unit = Unit::Char;
    LogSpan m_pressed; // what the press selected
};
