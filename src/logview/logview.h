#pragma once

#include "logview/logaccessible.h"
#include "logview/logcursor.h"
#include "logview/logfont.h"
#include "logview/logglyphs.h"
#include "logview/logsave.h"
#include "logview/logscroll.h"
#include "logview/logshown.h"
#include "logview/logstore.h"
#include "logview/logtimes.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QProgressDialog;

// A read-only log of lines that stays fast and small at millions of lines: the text
// is kept in a LogStore and only the lines in view are laid out and painted.
//
// Lines are added at display rate, not one repaint per event: addLine and addData
// only queue, and a timer of two frames shows everything queued at once. Every
// queued line still becomes its own line, in the order added. While the view shows
// the last line it follows new lines; once the user scrolls up it stays where it is.
//
// Every line keeps when its event happened (the time it was added with, not when it
// is shown); hovering a line shows it. A column before the lines can show it too, or
// the time since the line before, or since the last send (LogTimes).
//
// A receive log can show its received data in hexadecimal (LogForm). Forms and
// times are made from the stored line when it is painted: nothing is kept per line
// for them, and switching is instant however long the log. What is shown is what
// the user selects, copies, saves and hears.
//
// A line is plain text, never markup. Characters that would hide a byte or break the
// line are drawn as visible marks (see logtext.h) in a colour of their own.
//
// What users do with a log works as in a read-only text box: scroll, select with
// the mouse (drag, double click for a word, triple click for a line, Shift+click)
// or the keyboard (a caret moved with the usual keys, Shift to select), copy,
// select all, a context menu; a screen reader reads the lines about the caret
// through Qt's accessible text interface (LogReadWindow). Positions are counted in
// the shown text, lines joined by one '\n'.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // A line without data (a status line, a send line). `time`: when the line's
    // event happened, in ms since the epoch; now, if not given.
    void addLine(const QString &line, std::int64_t time);
    void addLine(const QString &line);
    // A line as it was made (formats/loglines.h): a receive line keeps its bytes for
    // the other forms and Copy as Hex. In order with the lines added by addLine; all
    // it does is queue. The line's time (for a receive line when its bytes were read)
    // is kept, and the line is shown at most two frames after it, even when it
    // reaches the log late. A receive line's text is made in the system code page.
    void addRecord(LogRecord line);
    // A receive log: its context menu copies received bytes as hexadecimal too, and
    // offers the forms.
    void setReceiveLog() { m_receives = true; }
    // For callers that hand the bytes of a read and a maker of their line's text
    // instead of a record. A line the maker makes as MakeReceiveRecord makes it is a
    // receive line of those bytes; any other (and every line without a maker, made
    // from the bytes as Latin-1) is a line without data. setLineMaker makes a
    // receive log.
    void addData(QByteArray bytes, std::int64_t time);
    void setLineMaker(std::function<QString(QByteArrayView bytes)> maker);
    void clearLines();
    // Shows what is queued now (tests, close).
    void flush();
    // The lines as shown, after a flush.
    QStringList lines();
    // When a line's event happened, in ms since the epoch, after a flush.
    std::int64_t lineTime(qsizetype line) const { return m_store.time(line); }

    void setMarkColor(const QColor &color);
    // How much of the log stays in memory and where the rest goes: by default a few
    // pages, the rest in a file in the user's cache folder.
    void setKeeping(LogKeeping keeping);

    // How received data is shown. The view stays on the same lines, and a selection
    // on the same bytes.
    void setForm(LogForm form);
    LogForm form() const { return m_shown.form(); }
    // The times column.
    void setTimes(LogTimes times);
    LogTimes times() const { return m_times; }
    // The log of the sends this log's lines answer: LogTimes::SinceSend counts from
    // its lines. Offered only once given.
    void setSendLog(const LogView *sends) { m_sendLog = sends; }
    // The times column's text for a line (empty without the column), after a flush.
    QString timeText(qsizetype line) const { return timeText(line, m_times); }
    // When the last line added at or before `time` happened, shown yet or not.
    std::optional<std::int64_t> lastTimeAtOrBefore(std::int64_t time) const;

    bool hasSelection() const { return m_cursor.hasSelection(); }
    QString selectedText() const;
    std::int64_t cursorPosition() const { return m_cursor.position(); }
    // Both clamped to the text; the caret goes to `position`.
    void setSelection(std::int64_t anchor, std::int64_t position);
    void selectAll();
    // Copy and Copy as Hex put the text on the clipboard at once, on the window's
    // thread: a selection of up to this many characters, about a tenth of a second
    // and tens of MB. A longer one is refused in a box over the window that offers
    // Save As instead, and is not offered as the primary selection either.
    static constexpr std::int64_t kMostCopiedCharacters = 16 << 20;
    void copy();
    // The received bytes of the selection, as LogReceivedBytes takes them from each
    // line, and the same as hexadecimal pairs with blanks ("41 42 0D 0A") on the
    // clipboard: the send line's hexadecimal reads them back as the same bytes.
    QByteArray selectedBytes() const;
    void copyAsHex();
    // Another bound than kMostCopiedCharacters (tests).
    void setMostCopied(std::int64_t characters) { m_mostCopied = characters; }

    // Save As: asks `picker` for the file and the option (the file dialog unless
    // replaced), then saves. `withTimes` is what the user chose last in this run.
    using SavePicker = std::function<LogSaveChoice(QWidget *parent, bool withTimes)>;
    void setSavePicker(SavePicker picker) { m_savePicker = std::move(picker); }
    void saveAs();
    // What Save As asks before it replaces a file, beside refusing anything that is
    // not a regular file.
    void setSaveGuard(LogSaveGuard guard) { m_saveGuard = std::move(guard); }
    // Saves the lines shown now; a slice at a time, the window going on meanwhile,
    // with a progress dialog if it takes more than a moment. Ends in saved or
    // saveFailed. One save at a time: asking for another while one runs does nothing.
    void saveTo(const QString &path, bool withTimes);
    bool isSaving() const { return m_saving != nullptr; }

    // An action of the window's own, offered at the end of the context menu; the
    // caller keeps it and sets whether it is enabled.
    void addMenuAction(QAction *action) { m_menuActions.push_back(action); }

signals:
    void saved(const QString &path);
    // A message for the user; the file is as it was before.
    void saveFailed(const QString &message);
    // The log could not go to its file and stays in memory; said once for all logs.
    void keepFailed(const QString &message);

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
    bool viewportEvent(QEvent *event) override;

private:
    friend class LogViewAccessible;

    QString timeText(qsizetype line, LogTimes times) const;

    // Text geometry, in viewport pixels. The text starts at textLeft(), after the
    // times column, which does not scroll sideways.
    int textLeft() const;
    qreal widestLine() const;
    void fontChanged();
    void measureSlice();
    // Whether the rows' height or baseline changed since it was last asked: a
    // character from a fallback font was measured (LogFont).
    bool rowsChanged();
    int lineTop(qsizetype line) const;
    int fullLinesInView() const;
    void updateScrollRanges();
    // The text under a viewport point, and the point where a position's character
    // cell starts (its line's top).
    LogPoint textPoint(QPoint point) const;
    QPoint pointOf(std::int64_t position) const;
    void ensureVisible(std::int64_t position);
    void updateLines(qsizetype first, qsizetype last);

    // Changes the caret or the selection through `change`, then repaints and tells a
    // screen reader what moved.
    void changeCursor(const std::function<void()> &change);
    void setPrimarySelection() const;
    // How long the text Copy (or Copy as Hex) would put on the clipboard is, at most.
    std::int64_t copiedLength(bool asHex) const;
    // Whether it may; if not, says so and offers Save As.
    bool copyFits(bool asHex);
    // Where a position of the shown text is in `form`: the same byte of the same line.
    std::int64_t positionIn(LogForm form, std::int64_t position, bool end) const;
    void dragSelection(QPoint point);
    // Makes the lines of what is queued and keeps them, to be shown at the next flush.
    void storePending();
    void saveSlice();
    // Ends the save in hand; a non-null message is reported as its failure.
    void endSave(const QString &failure);
    // Shows what is queued by `dueMs` (ms since the epoch) at the latest.
    void flushBy(std::int64_t dueMs);

    // A line added and not shown yet: as it was made, or the data a line maker is to
    // make it from.
    struct Pending {
        LogRecord line;
        QByteArray data;
        bool fromData = false;
    };
    void queue(Pending pending, qsizetype bytes);
    std::vector<Pending> m_pending;
    qsizetype m_pendingBytes = 0;
    std::function<QString(QByteArrayView)> m_lineMaker;
    bool m_receives = false; // given a line maker
    std::vector<QAction *> m_menuActions;
    LogStore m_store;
    LogShown m_shown{m_store}; // the lines added before the last flush
    LogFont m_font;
    // The lines kept before the font last changed and not yet measured in it: the
    // first m_unmeasured, measured by m_measureTimer from the last down.
    qsizetype m_unmeasured = 0;
    QTimer m_measureTimer;
    std::pair<int, int> m_rows; // the rows' height and baseline as last laid out
    LogGlyphs m_glyphs;
    LogCursor m_cursor;
    LogReadWindow m_readWindow{this, m_shown, m_cursor}; // what a screen reader is given
    QTimer m_flushTimer;
    std::int64_t m_flushDueMs = 0; // while the timer runs
    QColor m_markColor;
    LogTimes m_times = LogTimes::None;
    int m_timesWidth = 0; // the column and the blank after it, in pixels
    const LogView *m_sendLog = nullptr;

    LogScrollBar *m_vbar;
    LogScrollBar *m_hbar;
    LogAutoScroll m_autoScroll;
    bool m_selecting = false; // the left button is down over the text
    QPoint m_lastPress;
    qint64 m_lastDoubleClick = 0; // ms since epoch, to tell a triple click

    std::int64_t m_mostCopied = kMostCopiedCharacters;
    SavePicker m_savePicker;
    LogSaveGuard m_saveGuard;
    bool m_saveWithTimes = false;
    std::unique_ptr<LogSaveFile> m_saving;
    QTimer m_saveTimer;
    QProgressDialog *m_saveProgress = nullptr;
};
