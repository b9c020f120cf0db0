// The caret and selection of the log without a widget: the column rule, the word
// rule, the moves of the keys and the units of a press, over the shown text of a
// store.
#include "formats/codepage.h"
#include "logview/logcursor.h"
#include "logview/logshown.h"
#include "logview/logstore.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

QString escaped(int byte)
{
    return QString(QChar(char16_t(CodePage::kEscapeBase + byte)));
}

const QString rat = QString::fromUcs4(U"\U0001F400"); // a surrogate pair

// A font in small: every character 10 wide and 'W' 20, a surrogate pair's width at
// its high half.
qreal advance(QStringView shown, qsizetype i)
{
    if (shown[i].isLowSurrogate() && i > 0 && shown[i - 1].isHighSurrogate())
        return 0;
    return shown[i] == u'W' ? 20 : 10;
}

// A log of lines, all on show, with a cursor over them.
struct Log {
    explicit Log(const QStringList &lines)
    {
        for (const QString &line : lines)
            store.append(line);
        shown.setLineCount(store.size());
    }
    QString text(LogSpan span) const { return shown.text(span.start, span.end); }
    QString selected() const { return text(cursor.selection()); }

    LogStore store;
    LogShown shown{store};
    LogCursor cursor{shown, advance};
};

// ---- the column rule ----

TEST(LogColumnAt, ACellHoldsXFromItsLeftEdgeAndTheCaretGoesToTheNearerEdge)
{
    const struct {
        QString line;
        qreal x;
        qsizetype cell, caret;
    } cases[] = {
        {"abc", -3, 0, 0},   {"abc", 0, 0, 0},     {"abc", 4.9, 0, 0},  {"abc", 5, 0, 1},
        {"abc", 9.9, 0, 1},  {"abc", 10, 1, 1},    {"abc", 29, 2, 3},   {"abc", 30, 3, 3},
        {"abc", 500, 3, 3},  {"aWb", 19.9, 1, 1},  {"aWb", 20, 1, 2},   {"aWb", 30, 2, 2},
        // The pair is one cell of width 10 at column 1; no caret between its halves.
        {"a" + rat + "b", 14, 1, 1}, {"a" + rat + "b", 15, 1, 3}, {"a" + rat + "b", 20, 3, 3},
        {"", -1, 0, 0},      {"", 40, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString() + " at " + std::to_string(c.x));
        const LogColumn column = LogColumnAt(c.line, c.x, advance);
        EXPECT_EQ(column.cell, c.cell);
        EXPECT_EQ(column.caret, c.caret);
    }
}

TEST(LogCursor, ThePointOfAPositionLeadsBackToIt)
{
    // Marks, a wide letter, a pair and an empty line: x and position agree both ways.
    Log log({"a<" + escaped(0x0D) + "W" + rat + "z", "", "tail"});
    for (std::int64_t position = 0; position <= log.shown.length(); ++position) {
        const qsizetype line = log.shown.lineOf(position);
        const QString shown = log.shown.line(line);
        const qsizetype column = position - log.shown.lineStart(line);
        if (column > 0 && column < shown.size() && shown[column].isLowSurrogate())
            continue; // inside the pair: no position of its own
        SCOPED_TRACE(position);
        const qreal x = log.cursor.xOf(position);
        EXPECT_EQ(log.cursor.caretAt({line, x}), position);
        if (column < shown.size()) {
            EXPECT_EQ(log.cursor.characterAt({line, x + 1}), position);
        }
    }
    EXPECT_EQ(log.cursor.xOf(7), 80) << "a<<CR>W: six characters and a W twice as wide";
}

// ---- the word rule ----

TEST(LogCursor, TheWordAtAPositionIsThePieceThatHoldsItsCharacter)
{
    Log log({"first line", "", "ok" + escaped(0x0D) + " : 3", "x" + rat + " y", QStringLiteral("한글 ü")});
    // "first line\n\nok<CR> : 3\nx🐀 y\n한글 ü"
    const struct {
        std::int64_t position;
        QString word;
    } cases[] = {
        {0, "first"},  {4, "first"}, {5, " "},  {6, "line"}, {9, "line"},
        {10, "\n"},    // the line's end: its break
        {11, "\n"},    // an empty line
        {12, "ok"},    {14, "<"},    {15, "CR"}, {16, "CR"}, {17, ">"},  {19, ":"},
        {23, "x"},     {24, rat},    {27, "y"},
        {29, QStringLiteral("한글")}, {31, " "}, {32, QStringLiteral("ü")},
        {33, ""},      // the end of the text
        {500, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(log.text(log.cursor.wordAt(c.position)), c.word);
    }

    // The pieces cut every line without gap or overlap: each position lies in its
    // piece, and every position of a piece has that piece.
    for (std::int64_t position = 0; position < log.shown.length(); ++position) {
        const LogSpan word = log.cursor.wordAt(position);
        ASSERT_LE(word.start, position);
        ASSERT_LT(position, word.end);
        for (std::int64_t inside = word.start; inside < word.end; ++inside)
            ASSERT_EQ(log.cursor.wordAt(inside), word) << position << " and " << inside;
    }
}

// ---- the keys ----

using Move = LogCursor::Move;

TEST(LogCursor, KeysMoveTheCaretByCharactersWordsLinesAndPages)
{
    // "alpha beta\n\naWWb\nx🐀y": lines start at 0, 11, 12 and 17; the pair is 18-19.
    const QStringList lines = {"alpha beta", "", "aWWb", "x" + rat + "y"};
    const struct {
        std::int64_t from;
        Move move;
        std::int64_t to;
    } cases[] = {
        {0, Move::Left, 0},       {11, Move::Left, 10},      {12, Move::Left, 11},
        {20, Move::Left, 18},     {18, Move::Right, 20},     {10, Move::Right, 11},
        {21, Move::Right, 21},    {3, Move::Right, 4},
        {0, Move::WordRight, 6},  {2, Move::WordRight, 6},   {6, Move::WordRight, 10},
        {10, Move::WordRight, 11}, {10, Move::WordLeft, 6},  {8, Move::WordLeft, 6},
        {6, Move::WordLeft, 0},   {0, Move::WordLeft, 0},    {12, Move::WordLeft, 11},
        {3, Move::Up, 0},         {3, Move::Down, 11},       {11, Move::Down, 12},
        {13, Move::Down, 18},     {20, Move::Down, 21},      {20, Move::Up, 14},
        {3, Move::PageDown, 14},  {20, Move::PageUp, 11},    {13, Move::PageDown, 18},
        {18, Move::PageDown, 21},
        {8, Move::LineStart, 0},  {2, Move::LineEnd, 10},    {14, Move::Start, 0},
        {3, Move::End, 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " by move " + std::to_string(int(c.move)));
        Log log(lines);
        log.cursor.select(c.from, c.from);
        log.cursor.move(c.move, false, 2);
        EXPECT_EQ(log.cursor.position(), c.to);
        EXPECT_FALSE(log.cursor.hasSelection());
        // With Shift the same move selects from where it started.
        log.cursor.select(c.from, c.from);
        log.cursor.move(c.move, true, 2);
        EXPECT_EQ(log.cursor.anchor(), c.from);
        EXPECT_EQ(log.cursor.position(), c.to);
    }
}

TEST(LogCursor, UpAndDownKeepTheColumnOverShortLinesUntilAnotherMove)
{
    // Lines start at 0, 7, 10 and 17.
    Log log({"abcdef", "ab", "abcdef", "aWWbc"});
    log.cursor.select(5, 5); // x 50
    log.cursor.move(Move::Down, false, 1);
    EXPECT_EQ(log.cursor.position(), 9) << "the end of the short line";
    log.cursor.move(Move::Down, false, 1);
    EXPECT_EQ(log.cursor.position(), 15) << "back at x 50";
    log.cursor.move(Move::Down, true, 1);
    EXPECT_EQ(log.cursor.position(), 20) << "x 50 is after aWW";
    EXPECT_EQ(log.selected(), "f\naWW");

    // Any other move forgets the column.
    log.cursor.move(Move::LineStart, false, 1);
    log.cursor.move(Move::Right, false, 1);
    log.cursor.move(Move::Up, false, 1);
    EXPECT_EQ(log.cursor.position(), 11);
    log.cursor.move(Move::Up, false, 1);
    log.cursor.select(9, 9); // so does placing the caret
    log.cursor.move(Move::Down, false, 1);
    EXPECT_EQ(log.cursor.position(), 12);
}

TEST(LogCursor, AnArrowWithoutShiftDropsTheSelectionAtItsNearEnd)
{
    Log log({"alpha beta"});
    for (const auto &[anchor, position] : {std::pair(2, 8), std::pair(8, 2)}) {
        SCOPED_TRACE(anchor);
        log.cursor.select(anchor, position);
        log.cursor.move(Move::Left, false, 1);
        EXPECT_EQ(log.cursor.selection(), (LogSpan{2, 2}));
        log.cursor.select(anchor, position);
        log.cursor.move(Move::Right, false, 1);
        EXPECT_EQ(log.cursor.selection(), (LogSpan{8, 8}));
        // Other keys move from the caret.
        log.cursor.select(anchor, position);
        log.cursor.move(Move::WordRight, false, 1);
        EXPECT_EQ(log.cursor.position(), position == 8 ? 10 : 6);
    }
}

// ---- the mouse ----

using Unit = LogCursor::Unit;

TEST(LogCursor, APressSelectsItsUnitAndADragExtendsByWholeUnits)
{
    // "alpha beta gamma\nsecond line": the second line starts at 17.
    const QStringList lines = {"alpha beta gamma", "second line"};
    const struct {
        const char *what;
        LogPoint press;
        Unit unit;
        QString pressed;
        LogPoint drag;
        QString dragged;
    } cases[] = {
        {"characters", {0, 25}, Unit::Char, "", {1, 33}, "ha beta gamma\nsec"},
        {"characters backwards", {1, 33}, Unit::Char, "", {0, 25}, "ha beta gamma\nsec"},
        {"words", {0, 75}, Unit::Word, "beta", {0, 125}, "beta gamma"},
        {"words backwards", {0, 75}, Unit::Word, "beta", {0, 15}, "alpha beta"},
        {"words within the word", {0, 75}, Unit::Word, "beta", {0, 61}, "beta"},
        {"the word under the mouse, not after the caret", {0, 48}, Unit::Word, "alpha", {0, 98}, "alpha beta"},
        {"words past the end take the break", {0, 75}, Unit::Word, "beta", {0, 900}, "beta gamma\n"},
        {"a word past the end is the break", {0, 900}, Unit::Word, "\n", {1, 5}, "\nsecond"},
        {"the last line has no break", {1, 900}, Unit::Word, "", {1, 900}, ""},
        {"lines", {1, 5}, Unit::Line, "second line", {0, 0}, "alpha beta gamma\nsecond line"},
        {"above the first line", {-3, 5}, Unit::Line, "alpha beta gamma", {9, 5}, "alpha beta gamma\nsecond line"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Log log(lines);
        log.cursor.press(c.press, c.unit, false);
        EXPECT_EQ(log.selected(), c.pressed);
        log.cursor.drag(c.drag);
        EXPECT_EQ(log.selected(), c.dragged);
    }
}

TEST(LogCursor, AnExtendingPressSelectsCharactersFromTheAnchor)
{
    Log log({"alpha beta gamma"});
    log.cursor.select(2, 2);
    log.cursor.press({0, 45}, Unit::Word, true);
    EXPECT_EQ(log.cursor.selection(), (LogSpan{2, 5}));
    log.cursor.drag({0, 0});
    EXPECT_EQ(log.cursor.anchor(), 2);
    EXPECT_EQ(log.cursor.position(), 0);
}

// ---- clamping ----

TEST(LogCursor, AnEmptyLogHasOnlyPositionZero)
{
    Log log({});
    log.cursor.select(-5, 9);
    EXPECT_EQ(log.cursor.selection(), (LogSpan{0, 0}));
    for (int move = int(Move::Left); move <= int(Move::End); ++move) {
        log.cursor.move(Move(move), true, 3);
        EXPECT_EQ(log.cursor.position(), 0) << move;
    }
    for (Unit unit : {Unit::Char, Unit::Word, Unit::Line}) {
        log.cursor.press({2, 40}, unit, false);
        log.cursor.drag({-1, -40});
        EXPECT_EQ(log.cursor.selection(), (LogSpan{0, 0}));
    }
    EXPECT_EQ(log.cursor.wordAt(3), (LogSpan{0, 0}));
    EXPECT_EQ(log.cursor.caretAt({0, 40}), 0);
    EXPECT_EQ(log.cursor.xOf(3), 0);
}

TEST(LogCursor, PositionsStayInTheLinesOnShow)
{
    // Lines stored but not shown yet are out of reach.
    Log log({"shown", "stored"});
    log.shown.setLineCount(1);
    EXPECT_EQ(log.shown.length(), 5);
    log.cursor.select(-4, 1000);
    EXPECT_EQ(log.cursor.selection(), (LogSpan{0, 5}));
    log.cursor.move(Move::Down, false, 1);
    log.cursor.move(Move::Right, false, 1);
    log.cursor.move(Move::End, false, 1);
    EXPECT_EQ(log.cursor.position(), 5);
    EXPECT_EQ(log.cursor.caretAt({1, 30}), 3);
    EXPECT_EQ(log.cursor.wordAt(5), (LogSpan{5, 5}));
}

} // namespace
