#pragma once

#include "logview/logstore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// A read-only log of lines that stays fast and small at millions of lines: the text
// is kept in a LogStore and only the lines in view are laid out and painted.
//
// Lines are added at display rate, not one repaint per event: addLine and addData
// only queue, and a timer of two frames shows everything queued at once. Every
// queued line still becomes its own line, in the order added. While the view shows
// the last line it follows new lines; once the user scrolls up it stays where it is.
//
// A line is plain text, never markup. Characters that would hide a byte or break the
// line are drawn as visible marks (see logtext.h) in a colour of their own.
//
// What users do with a log works as in a read-only text box: scroll, select with
// the mouse (drag, double click for a word, triple click for a line, Shift+click)
// or the keyboard (a caret moved with the usual keys, Shift to select), copy,
// select all, a context menu; a screen reader reads it through Qt's accessible text
// interface. Positions are counted in the shown text, lines joined by one '\n'.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    void addLine(const QString &line);
    // Queues a line that the line maker makes from `bytes` when it is shown; in order
    // with the lines added by addLine. For receive events: all they do is queue.
    void addData(QByteArray bytes);
    void setLineMaker(std::function<QString(QByteArrayView bytes)> maker) { m_lineMaker = std::move(maker); }
    void clearLines();
    // Shows what is queued now (tests, close).
    void flush();
    // The lines as shown, after a flush.
    QStringList lines();

    void setMarkColor(const QColor &color);
    QColor markColor() const { return m_markColor; }

    bool hasSelection() const { return m_anchor != m_position; }
    QString selectedText() const;
    std::int64_t cursorPosition() const { return m_position; }
    std::int64_t anchorPosition() const { return m_anchor; }
    // Both clamped to the text; the caret goes to `position`.
    void setSelection(std::int64_t anchor, std::int64_t position);
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    friend class LogViewAccessible;

    // Text geometry, all in viewport pixels.
    void fontChanged();
    qreal advance(QStringView text, qsizetype i) const;
    qreal textWidth(QStringView text) const;
    qreal shownWidth(QStringView line) const;
    int lineTop(qsizetype line) const;
    int fullLinesInView() const;
    void updateScrollRanges();
    // The position nearest to a viewport point, and the point where a position's
    // character cell starts (its line's top).
    std::int64_t positionAt(QPoint point) const;
    QPoint pointOf(std::int64_t position) const;
    void ensureVisible(std::int64_t position);
    void updateLines(qsizetype first, qsizetype last);
    quint32 glyphOf(QChar c) const;

    // The shown text between two positions, lines joined by '\n'.
    QString shownText(std::int64_t from, std::int64_t to) const;
    // The lines on show: those added before the last flush.
    qsizetype lineCount() const { return m_shownLines; }
    std::int64_t textLength() const
    {
        return m_shownLines < m_store.size() ? m_store.shownStart(m_shownLines) - 1 : m_store.shownTotal();
    }
    std::int64_t lineStart(qsizetype line) const { return m_store.shownStart(line); }
    std::int64_t lineEnd(qsizetype line) const { return lineStart(line) + m_store.shownLength(line); }
    qsizetype lineOf(std::int64_t position) const { return m_store.lineAtShown(position); }
    void wordAt(std::int64_t position, std::int64_t *start, std::int64_t *end) const;

    enum class Move { Left, Right, WordLeft, WordRight, Up, Down, PageUp, PageDown, LineStart, LineEnd, Start, End };
    std::int64_t moved(Move move) const;
    void moveCaret(std::int64_t position, bool select, bool keepColumn = false);
    void setPrimarySelection() const;
    void dragSelection();
    // Makes the lines of what is queued and keeps them, to be shown at the next flush.
    void storePending();

    // A line added and not shown yet: its text, or the data it is to be made from.
    struct Pending {
        QString line;
        QByteArray data;
    };
    std::vector<Pending> m_pending;
    qsizetype m_pendingBytes = 0;
    std::function<QString(QByteArrayView)> m_lineMaker;
    LogStore m_store;
    qsizetype m_shownLines = 0; // the lines of m_store on show
    QTimer m_flushTimer;
    QColor m_markColor;

    QFont m_font;
    int m_lineHeight = 1;
    int m_ascent = 0;
    qreal m_widest = 0;
    mutable std::array<qreal, 256> m_latin1Advance{}; // < 0: not measured yet
    mutable QHash<char32_t, qreal> m_otherAdvance;
    QRawFont m_rawFont;
    static constexpr quint32 kUnknownGlyph = 0xFFFFFFFF;
    mutable std::array<quint32, 256> m_latin1Glyph{}; // 0: the font has none

    std::int64_t m_anchor = 0;
    std::int64_t m_position = 0;
    qreal m_preferredX = -1; // the caret's x kept over Up and Down
    // Mouse selection: by characters, words or lines, from where the press started.
    enum class Unit { Char, Word, Line } m_unit = Unit::Char;
    std::int64_t m_unitStart = 0;
    std::int64_t m_unitEnd = 0;
    bool m_selecting = false;
    QPoint m_lastPress;
    qint64 m_lastDoubleClick = 0; // ms since epoch, to tell a triple click
    QBasicTimer m_autoScroll;
    QPoint m_dragPoint;
};
