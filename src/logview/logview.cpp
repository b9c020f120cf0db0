#include "logview/logview.h"

#include "formats/codepage.h"
#include "formats/hexcodec.h"
#include "formats/timetext.h"
#include "logview/logaccessible.h"
#include "logview/logbytes.h"
#include "logview/logform.h"
#include "logview/logtext.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGlyphRun>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleHints>
#include <QToolTip>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Two frames at 60 Hz: often enough to look live, rarely enough that a flood of
// tiny receive events costs one paint per 33 ms instead of one per event.
constexpr auto kFlushInterval = std::chrono::milliseconds(33);

// Received bytes waiting for the next frame beyond which their lines are made at
// once: enough for a frame of anything slower than a flood.
constexpr qsizetype kMostPendingBytes = 64 * 1024;

// Blank space around the text, as a text box leaves it.
constexpr int kMargin = 4;

// Saving: about a frame of writing at a time, then the window's turn, so that the
// port is read and the log grows while a long log is saved; a progress dialog once
// it has taken this long.
constexpr qint64 kSaveSliceMs = 15;
constexpr qsizetype kSaveLinesAtOnce = 4096;
constexpr int kSaveProgressAfterMs = 500;

// A font change measures the lines kept so far again, for the widest, a slice at a
// time, so that millions of lines never hold up the window: half a frame, since two
// slices may run back to back before the event loop turns to anything else.
constexpr qint64 kMeasureSliceMs = 8;
constexpr int kMeasureLinesAtOnce = 1024;

// The file dialog of Save As, with the option beside the file name: a dialog of
// Qt's own, since a native one has no room for it.
LogSaveChoice pickSaveFile(QWidget *parent, bool withTimes)
{
    QFileDialog dialog(parent, LogView::tr("Save the Log As"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({LogView::tr("Text files (*.txt)"), LogView::tr("All files (*)")});
    auto *times = new QCheckBox(LogView::tr("The &time of each line before it"), &dialog);
    times->setChecked(withTimes);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(times, grid->rowCount(), 0, 1, -1);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return {dialog.selectedFiles().constFirst(), times->isChecked()};
}

} // namespace

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent), m_font(font()),
      m_cursor(m_shown, [this](QStringView shown, qsizetype i) { return m_font.advance(shown, i); }),
      m_markColor(Qt::blue), m_vbar(new LogScrollBar(Qt::Vertical, this)),
      m_hbar(new LogScrollBar(Qt::Horizontal, this)),
      m_autoScroll(this, [this](QPoint point) { dragSelection(point); })
{
    InstallLogViewAccessibility();
    m_glyphs.setFont(m_font.rawFont());
    setVerticalScrollBar(m_vbar);
    setHorizontalScrollBar(m_hbar);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    m_lineMaker = [](QByteArrayView bytes) { return QString::fromLatin1(bytes); };
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogView::flush);
    m_savePicker = pickSaveFile;
    m_saveTimer.setInterval(0);
    connect(&m_saveTimer, &QTimer::timeout, this, &LogView::saveSlice);
    m_measureTimer.setInterval(0);
    connect(&m_measureTimer, &QTimer::timeout, this, &LogView::measureSlice);
    m_store.setKeeping({.folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)});
    // A page may go to the file while the view paints: the message waits for the
    // event loop.
    m_store.setFailureHandler([this](const QString &message) {
        QMetaObject::invokeMethod(this, [this, message] { emit keepFailed(message); }, Qt::QueuedConnection);
    });
    updateScrollRanges();
}

LogView::~LogView() = default;

void LogView::setKeeping(LogKeeping keeping)
{
    m_store.setKeeping(std::move(keeping));
}

void LogView::setMarkColor(const QColor &color)
{
    m_markColor = color;
    viewport()->update();
}

void LogView::setLineMaker(std::function<QString(QByteArrayView bytes)> maker)
{
    m_lineMaker = std::move(maker);
    m_receives = true;
}

void LogView::addLine(const QString &line)
{
    addLine(line, QDateTime::currentMSecsSinceEpoch());
}

void LogView::addLine(const QString &line, std::int64_t time)
{
    queue({{line, -1, -1, {}, time}, {}}, 0);
}

void LogView::addRecord(LogRecord line)
{
    const qsizetype bytes = line.bytes.size() + line.text.size() * qsizetype(sizeof(QChar));
    queue({std::move(line), {}}, bytes);
}

void LogView::addData(QByteArray bytes, std::int64_t time)
{
    const qsizetype size = bytes.size();
    queue({{QString(), -1, -1, {}, time}, std::move(bytes), true}, size);
}

void LogView::queue(Pending pending, qsizetype bytes)
{
    const std::int64_t time = pending.line.time;
    m_pendingBytes += bytes;
    m_pending.push_back(std::move(pending));
    // A flood brings megabytes a second: what waits for the frame is kept small by
    // storing its lines early. They are still shown with the frame.
    if (m_pendingBytes > kMostPendingBytes)
        storePending();
    flushBy(time + kFlushInterval.count());
}

void LogView::flushBy(std::int64_t dueMs)
{
    if (m_flushTimer.isActive() && dueMs >= m_flushDueMs)
        return;
    // Data handed over a frame after it came is shown with the next pass of the
    // event loop: after the rest of its batch, so the batch costs one paint. The
    // wall clock may step: the wait stays within one interval.
    const std::int64_t wait = dueMs - QDateTime::currentMSecsSinceEpoch();
    m_flushDueMs = dueMs;
    m_flushTimer.start(int(std::clamp<std::int64_t>(wait, 0, kFlushInterval.count())));
}

void LogView::storePending()
{
    for (Pending &pending : m_pending) {
        if (pending.fromData) {
            QString text = m_lineMaker(pending.data);
            LogRecord made = MakeReceiveRecord(std::move(pending.data), pending.line.time, CodePage::system());
            pending.line = m_receives && made.text == text ? std::move(made)
                                                           : LogRecord{std::move(text), -1, -1, {}, made.time};
        }
        m_store.append(pending.line);
        m_font.measureLine(pending.line.text);
    }
    m_pending.clear();
    m_pendingBytes = 0;
}

void LogView::clearLines()
{
    if (m_saving)
        endSave(tr("The log was cleared while it was being saved; nothing was saved."));
    m_flushTimer.stop();
    m_pending.clear();
    m_pendingBytes = 0;
    m_readWindow.clearing();
    m_store.clear();
    m_shown.setLineCount(0);
    m_font.forgetLines();
    m_unmeasured = 0;
    m_measureTimer.stop();
    m_cursor.select(0, 0);
    m_selecting = false;
    m_autoScroll.stop();
    updateScrollRanges();
    m_vbar->setValue(0);
    m_hbar->setValue(0);
    viewport()->update();
}

void LogView::flush()
{
    m_flushTimer.stop();
    storePending();
    if (m_shown.lineCount() == m_store.size())
        return;

    const bool followEnd = m_vbar->value() == m_vbar->maximum();
    if (rowsChanged()) // every row moves
        viewport()->update();
    const qsizetype firstNew = m_shown.lineCount();
    const std::int64_t addedAt = firstNew == 0 ? 0 : m_shown.length();
    m_shown.setLineCount(m_store.size());

    updateScrollRanges();
    if (followEnd)
        m_vbar->setValue(m_vbar->maximum()); // scrolls what is on screen and paints only the new rows
    // New lines that landed in view without scrolling (the log was not full yet).
    updateLines(firstNew, m_shown.lineCount() - 1);
    m_readWindow.textAdded(addedAt);
}

QStringList LogView::lines()
{
    flush();
    QStringList result;
    result.reserve(m_shown.lineCount());
    for (qsizetype i = 0; i < m_shown.lineCount(); ++i)
        result << m_shown.line(i);
    return result;
}

// ---- forms and times ----

void LogView::setForm(LogForm form)
{
    if (form == m_shown.form())
        return;
    flush();
    // The selection's ends go to the same bytes of the same lines; the rows in view
    // stay, the bar counting lines.
    const bool forward = m_cursor.position() >= m_cursor.anchor();
    const std::int64_t anchor = positionIn(form, m_cursor.anchor(), !forward && m_cursor.hasSelection());
    const std::int64_t position = positionIn(form, m_cursor.position(), forward && m_cursor.hasSelection());
    const QString before = m_readWindow.replacing();
    m_shown.setForm(form);
    m_cursor.select(anchor, position);
    m_readWindow.replaced(before);
    updateScrollRanges();
    viewport()->update();
}

std::int64_t LogView::positionIn(LogForm form, std::int64_t position, bool end) const
{
    if (m_shown.isEmpty())
        return 0;
    const qsizetype line = m_shown.lineOf(position);
    const qsizetype column = LogFormColumn(m_shown.raw(line), m_shown.form(), form,
                                           position - m_shown.lineStart(line), end, CodePage::system());
    LogShown to = m_shown;
    to.setForm(form);
    return to.lineStart(line) + column;
}

void LogView::setTimes(LogTimes times)
{
    m_times = times;
    const QString widest = LogTimeTemplate(times);
    m_timesWidth = widest.isEmpty() ? 0 : int(std::ceil(m_font.width(widest) + m_font.width(u"  ")));
    updateScrollRanges();
    viewport()->update();
}

std::optional<std::int64_t> LogView::lastTimeAtOrBefore(std::int64_t time) const
{
    for (auto pending = m_pending.rbegin(); pending != m_pending.rend(); ++pending) {
        if (pending->line.time <= time)
            return pending->line.time;
    }
    return m_store.lastTimeAtOrBefore(time);
}

QString LogView::timeText(qsizetype line, LogTimes times) const
{
    std::optional<std::int64_t> before;
    if (times == LogTimes::SincePrevious && line > 0)
        before = m_store.time(line - 1);
    else if (times == LogTimes::SinceSend && m_sendLog)
        before = m_sendLog->lastTimeAtOrBefore(m_store.time(line));
    return LogTimeText(times, m_store.time(line), before);
}

// ---- geometry ----

int LogView::textLeft() const
{
    return kMargin + m_timesWidth;
}

qreal LogView::widestLine() const
{
    // The text form measures every line as it comes; the other forms the line with
    // the most characters, their characters being of a few kinds.
    const qsizetype longest = m_store.longestLine(m_shown.form());
    if (longest < 0 || longest >= m_shown.lineCount())
        return m_font.widest();
    const LogRecord raw = m_store.line(longest);
    const QString formed = m_shown.formed(raw);
    return formed.isNull() ? m_font.shownWidth(raw.text) : m_font.width(formed);
}

void LogView::fontChanged()
{
    const bool followEnd = m_vbar->value() == m_vbar->maximum();
    m_font.setFont(font());
    m_glyphs.setFont(m_font.rawFont());
    setTimes(m_times); // measured in the new font
    if (followEnd) // rows of another height: as many more or fewer in view
        m_vbar->setValue(m_vbar->maximum());
    // The lines in view at once, the rest a slice at a time: the horizontal range
    // grows to the widest line as they are measured.
    m_unmeasured = m_store.size();
    const qsizetype top = m_vbar->value();
    const qsizetype end = std::min<qsizetype>(m_store.size(), top + fullLinesInView() + 1);
    for (qsizetype line = top; line < end; ++line)
        m_font.measureLine(m_store.at(line));
    if (!m_shown.isEmpty()) // laid out in the new rows from here on; an empty log measures none yet
        rowsChanged();
    updateScrollRanges();
    viewport()->update();
    if (m_unmeasured > 0)
        m_measureTimer.start();
}

void LogView::measureSlice()
{
    QElapsedTimer slice;
    slice.start();
    const qreal widest = m_font.widest();
    while (m_unmeasured > 0 && slice.elapsed() < kMeasureSliceMs) {
        for (int i = 0; i < kMeasureLinesAtOnce && m_unmeasured > 0; ++i)
            m_font.measureLine(m_store.at(--m_unmeasured));
    }
    if (m_unmeasured == 0)
        m_measureTimer.stop();
    const bool rowsMoved = rowsChanged();
    if (rowsMoved || m_font.widest() != widest)
        updateScrollRanges();
    if (rowsMoved)
        viewport()->update();
}

bool LogView::rowsChanged()
{
    const std::pair rows(m_font.lineHeight(), m_font.ascent());
    if (rows == m_rows)
        return false;
    m_rows = rows;
    return true;
}

int LogView::lineTop(qsizetype line) const
{
    return kMargin + int(line - m_vbar->value()) * m_font.lineHeight();
}

int LogView::fullLinesInView() const
{
    // An empty log has no rows to count: its font is measured once it has lines.
    if (m_shown.isEmpty())
        return 1;
    return std::max(1, (viewport()->height() - kMargin) / m_font.lineHeight());
}

void LogView::updateScrollRanges()
{
    const int full = fullLinesInView();
    const int lines = int(std::clamp<qsizetype>(m_shown.lineCount() - full, 0, INT_MAX));
    const int textWidth = viewport()->width() - textLeft();
    const int width = std::max(0, int(std::ceil(widestLine())) + kMargin - textWidth);
    const bool vChanged = m_vbar->setExtent(lines, full, 1);
    const bool hChanged =
        m_hbar->setExtent(width, std::max(1, textWidth), std::max(1, int(m_font.width(u"x") * 4)));
    // A bar shown only as needed appears or disappears: the area lays its bars out.
    if (vChanged || hChanged)
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

LogPoint LogView::textPoint(QPoint point) const
{
    const qsizetype row = point.y() < kMargin ? -1 : (point.y() - kMargin) / m_font.lineHeight();
    return {m_vbar->value() + row, qreal(point.x() - textLeft() + m_hbar->value())};
}

QPoint LogView::pointOf(std::int64_t position) const
{
    const qsizetype line = m_shown.lineOf(position);
    const qreal x = textLeft() - m_hbar->value() + m_cursor.xOf(position);
    return {int(std::floor(x)), m_shown.isEmpty() ? kMargin : lineTop(line)};
}

void LogView::ensureVisible(std::int64_t position)
{
    if (m_shown.isEmpty())
        return;
    const qsizetype line = m_shown.lineOf(position);
    const int full = fullLinesInView();
    if (line < m_vbar->value())
        m_vbar->setValue(int(line));
    else if (line >= m_vbar->value() + full)
        m_vbar->setValue(int(line - full + 1));
    const int x = pointOf(position).x() + m_hbar->value(); // in content pixels
    if (x - textLeft() < m_hbar->value())
        m_hbar->setValue(x - textLeft());
    else if (x + kMargin >= m_hbar->value() + viewport()->width())
        m_hbar->setValue(x + kMargin - viewport()->width() + 1);
}

void LogView::updateLines(qsizetype first, qsizetype last)
{
    const int top = std::max(0, lineTop(first));
    const int bottom = std::min(viewport()->height(), lineTop(last + 1));
    if (bottom > top)
        viewport()->update(0, top, viewport()->width(), bottom - top);
}

void LogView::scrollContentsBy(int dx, int dy)
{
    // The vertical bar counts lines. The rows move as they are and only the rows
    // that come into view are painted; the top margin stays out of the move, and
    // the times column out of a move sideways.
    const int pixels = dy * m_font.lineHeight();
    const int left = dx != 0 ? textLeft() : 0;
    const QRect rows(left, kMargin, viewport()->width() - left, viewport()->height() - kMargin);
    if (std::abs(pixels) >= rows.height() || std::abs(dx) >= rows.width() || (dx != 0 && dy != 0)) {
        viewport()->update();
    } else {
        viewport()->scroll(dx, pixels, rows);
        // What the first characters inked into the margin goes or comes with the move.
        if (dx != 0)
            viewport()->update(0, kMargin, left, rows.height());
    }
}

// ---- painting ----

namespace {

// The glyphs of one line in one look (text or mark, selected or not), drawn in one
// call: a line costs a call or two however many marks it has.
struct GlyphBatch {
    QVarLengthArray<quint32, 256> glyphs;
    QVarLengthArray<QPointF, 256> positions;
};

// A character the view's font has no glyph for (other scripts, fallback fonts).
struct TextPiece {
    QString text;
    QPointF at;
    int look;
    int top; // of its row
};

// The times column's glyphs go apart from the text's: the text scrolled sideways is
// cut at its left edge, the times column never.
constexpr int kTimesLook = 4;

} // namespace

void LogView::paintEvent(QPaintEvent *event)
{
    if (m_shown.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setFont(m_font.font());
    const QRect dirty = event->rect();
    const int lineHeight = m_font.lineHeight();
    const qsizetype top = m_vbar->value();
    const qsizetype first = top + std::max(0, dirty.top() - kMargin) / lineHeight;
    const qsizetype last =
        std::min<qsizetype>(m_shown.lineCount() - 1, top + std::max(0, dirty.bottom() - kMargin) / lineHeight);
    const qreal left = dirty.left();
    const qreal right = dirty.right() + 1;
    const qreal textStart = textLeft();
    const qreal originX = textStart - m_hbar->value();
    const LogSpan selection = m_cursor.selection();
    const QPalette &colours = palette();
    // Looks: bit 0 a mark, bit 1 selected; then the times column.
    const QColor lookColour[] = {colours.color(QPalette::Text), m_markColor, colours.color(QPalette::HighlightedText),
                                 colours.color(QPalette::HighlightedText), colours.color(QPalette::Text)};

    GlyphBatch batches[kTimesLook + 1];
    std::vector<TextPiece> pieces;
    for (qsizetype line = first; line <= last; ++line) {
        const LogRecord raw = m_shown.raw(line);
        const QString formed = m_shown.formed(raw);
        const std::int64_t start = m_shown.lineStart(line);
        const std::int64_t length = m_shown.lineEnd(line) - start;
        const std::int64_t selectedFrom = std::clamp<std::int64_t>(selection.start - start, 0, length);
        const std::int64_t selectedTo = std::clamp<std::int64_t>(selection.end - start, 0, length);
        const qreal baseline = lineTop(line) + m_font.ascent();
        qreal selectedLeft = right, selectedRight = left;

        // Walks the line as shown, a character at a time, marks spelled out; only
        // what falls inside the dirty area is drawn, so a line of thousands of
        // characters costs what its visible part costs.
        qreal x = originX;
        std::int64_t column = 0;
        auto walk = [&](QStringView text, bool mark) {
            const int markLook = mark ? 1 : 0;
            for (qsizetype i = 0; i < text.size() && x < right;) {
                const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
                const QStringView character = text.sliced(i, pair ? 2 : 1);
                const qreal width = m_font.advance(text, i);
                // A character cut at the text's edge is drawn up to it (textArea).
                if (x + width > left && x + width > textStart) {
                    const bool selected = column >= selectedFrom && column < selectedTo;
                    const int look = markLook | (selected ? 2 : 0);
                    const quint32 glyph = !pair && character[0].unicode() < 256 ? m_font.glyph(character[0]) : 0;
                    if (glyph != 0) {
                        batches[look].glyphs.append(glyph);
                        batches[look].positions.append(QPointF(x, baseline));
                    } else {
                        pieces.push_back({character.toString(), QPointF(x, baseline), look, lineTop(line)});
                    }
                    if (selected) {
                        selectedLeft = std::min(selectedLeft, x);
                        selectedRight = std::max(selectedRight, x + width);
                    }
                }
                x += width;
                column += character.size();
                i += character.size();
            }
            return x < right;
        };
        if (formed.isNull())
            LogForEachRun(raw.text, walk);
        else
            walk(formed, false);
        // A selected line break shows as a space's width of selection after the text.
        if (selection.start <= start + length && selection.end > start + length) {
            const qreal end = originX + (formed.isNull() ? m_font.shownWidth(raw.text) : m_font.width(formed));
            selectedLeft = std::min(selectedLeft, end);
            selectedRight = std::max(selectedRight, end + m_font.width(u" "));
        }
        selectedLeft = std::max(selectedLeft, textStart);
        if (selectedRight > selectedLeft)
            painter.fillRect(QRectF(selectedLeft, lineTop(line), selectedRight - selectedLeft, lineHeight),
                             colours.brush(QPalette::Highlight));

        // The times column, its texts ending a blank before the line's text.
        if (m_times != LogTimes::None && left < textStart) {
            const QString time = timeText(line);
            qreal timeX = textStart - m_font.width(u"  ") - m_font.width(time);
            for (qsizetype i = 0; i < time.size(); ++i) {
                if (const quint32 glyph = m_font.glyph(time[i])) {
                    batches[kTimesLook].glyphs.append(glyph);
                    batches[kTimesLook].positions.append(QPointF(timeX, baseline));
                } else {
                    pieces.push_back({QString(time[i]), QPointF(timeX, baseline), kTimesLook, lineTop(line)});
                }
                timeX += m_font.advance(time, i);
            }
        }
    }

    // Most of a log is Latin-1 in the view's own font: its glyphs are placed at the
    // advances already known, without laying the text out again on every paint.
    // Unscrolled, the first characters' ink may reach into the margin, as Qt would
    // draw it; scrolled, the text is cut at its edge as rows moved sideways are.
    const QRect timesArea = viewport()->rect();
    const QRect textArea = m_hbar->value() > 0 ? timesArea.adjusted(int(textStart), 0, 0, 0) : timesArea;
    for (int look = kTimesLook; look >= 0; --look) {
        if (batches[look].glyphs.isEmpty())
            continue;
        painter.setClipRect(look == kTimesLook ? timesArea : textArea);
        const LogGlyphs::Surface surface = LogGlyphs::surfaceOf(painter, event->region());
        if (m_glyphs.draw(surface, batches[look].glyphs.constData(), batches[look].positions.constData(),
                          batches[look].glyphs.size(), lookColour[look]))
            continue;
        QGlyphRun run;
        run.setRawFont(m_font.rawFont());
        run.setRawData(batches[look].glyphs.constData(), batches[look].positions.constData(),
                       int(batches[look].glyphs.size()));
        painter.setPen(lookColour[look]);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    // The font's Latin-1 glyphs stay within their rows (LogFont); whatever another
    // character sets beyond its row is cut at the row's edges, in a full repaint as
    // in a row painted alone.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const QRect &area = pieces[i].look == kTimesLook ? timesArea : textArea;
        painter.setClipRect(QRect(area.left(), pieces[i].top, area.width(), lineHeight));
        painter.setPen(lookColour[pieces[i].look]);
        painter.drawText(pieces[i].at, pieces[i].text);
    }
    painter.setClipping(false);

    if (hasFocus()) {
        // Not on a line scrolled out at the top: the margin stays out of a scroll.
        const QPoint caret = pointOf(m_cursor.position());
        if (caret.y() >= kMargin)
            painter.fillRect(QRect(caret.x(), caret.y(), 1, lineHeight), colours.brush(QPalette::Text));
    }
    // A line not measured since the font changed held a character from a fallback
    // font: painted again in the rows made for it.
    if (rowsChanged()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                updateScrollRanges();
                viewport()->update();
            },
            Qt::QueuedConnection);
    }
}

void LogView::resizeEvent(QResizeEvent *event)
{
    const bool followEnd = m_vbar->value() == m_vbar->maximum();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
    if (followEnd)
        m_vbar->setValue(m_vbar->maximum());
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fontChanged();
    else if (event->type() == QEvent::PaletteChange)
        viewport()->update();
}

// ---- selection and the caret ----

QString LogView::selectedText() const
{
    const LogSpan selection = m_cursor.selection();
    return m_shown.text(selection.start, selection.end);
}

void LogView::changeCursor(const std::function<void()> &change)
{
    const std::int64_t anchor = m_cursor.anchor(), position = m_cursor.position();
    change();
    const bool moved = m_cursor.position() != position;
    if (!moved && m_cursor.anchor() == anchor)
        return;
    viewport()->update();
    m_readWindow.cursorChanged(moved);
}

void LogView::setSelection(std::int64_t anchor, std::int64_t position)
{
    changeCursor([&] { m_cursor.select(anchor, position); });
}

void LogView::selectAll()
{
    flush();
    setSelection(0, m_shown.length());
}

std::int64_t LogView::copiedLength(bool asHex) const
{
    const LogSpan selection = m_cursor.selection();
    if (!asHex)
        return selection.end - selection.start;
    // The hex form shows each byte as its pair and a blank, as Copy as Hex puts it.
    return positionIn(LogForm::Hex, selection.end, true) - positionIn(LogForm::Hex, selection.start, false);
}

bool LogView::copyFits(bool asHex)
{
    const std::int64_t length = copiedLength(asHex);
    if (length <= m_mostCopied)
        return true;
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(),
                                (asHex ? tr("The selection is too long to copy as hexadecimal: it comes to up to "
                                            "%L1 characters, and at most %L2 are copied from a log.")
                                       : tr("The selection is too long to copy: it holds %L1 characters, and at "
                                            "most %L2 are copied from a log."))
                                    .arg(length)
                                    .arg(m_mostCopied),
                                QMessageBox::Cancel, this);
    box->setInformativeText(tr("Save As writes the whole log to a file instead."));
    QPushButton *save = box->addButton(tr("Save &As..."), QMessageBox::AcceptRole);
    box->setDefaultButton(save);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // After the box has gone: the file dialog is a box of its own.
    connect(save, &QPushButton::clicked, this, &LogView::saveAs, Qt::QueuedConnection);
    box->open();
    return false;
}

void LogView::copy()
{
    if (hasSelection() && copyFits(false))
        QGuiApplication::clipboard()->setText(selectedText());
}

QByteArray LogView::selectedBytes() const
{
    const LogSpan selection = m_cursor.selection();
    QByteArray bytes;
    if (selection.start == selection.end)
        return bytes;
    const qsizetype last = m_shown.lineOf(selection.end);
    const CodePage &codePage = CodePage::system();
    for (qsizetype line = m_shown.lineOf(selection.start); line <= last; ++line) {
        // The selection's stretch of this line, as the text form shows it.
        const LogRecord raw = m_shown.raw(line);
        const std::int64_t start = m_shown.lineStart(line), end = m_shown.lineEnd(line);
        const auto column = [&](std::int64_t position, bool atEnd) {
            const qsizetype inLine = std::clamp<std::int64_t>(position, start, end) - start;
            return LogFormColumn(raw, m_shown.form(), LogForm::Text, inLine, atEnd, codePage);
        };
        bytes += LogReceivedBytes(raw, column(selection.start, false), column(selection.end, true), codePage);
    }
    return bytes;
}

void LogView::copyAsHex()
{
    if (!hasSelection() || !copyFits(true))
        return;
    const QByteArray hex = BytesToSpacedHexText(selectedBytes());
    if (!hex.isEmpty())
        QGuiApplication::clipboard()->setText(QString::fromLatin1(hex));
}

// ---- saving ----

void LogView::saveAs()
{
    if (isSaving())
        return;
    const LogSaveChoice choice = m_savePicker(this, m_saveWithTimes);
    if (choice.path.isEmpty())
        return;
    m_saveWithTimes = choice.withTimes;
    saveTo(choice.path, choice.withTimes);
}

void LogView::saveTo(const QString &path, bool withTimes)
{
    if (isSaving())
        return;
    flush();
    LogSaveFile::Column column;
    if (m_times != LogTimes::None)
        column = [this, times = m_times](qsizetype line) { return timeText(line, times); };
    m_saving = std::make_unique<LogSaveFile>(m_shown, std::move(column), withTimes, path, m_saveGuard);
    if (!m_saving->open()) {
        endSave(m_saving->error());
        return;
    }
    m_saveProgress = new QProgressDialog(tr("Saving the log to %1").arg(path), tr("Cancel"), 0, 1000, this);
    m_saveProgress->setWindowModality(Qt::NonModal);
    m_saveProgress->setMinimumDuration(kSaveProgressAfterMs);
    m_saveProgress->setAutoReset(false);
    m_saveProgress->setAutoClose(false);
    connect(m_saveProgress, &QProgressDialog::canceled, this, [this] { endSave(QString()); });
    m_saveProgress->setValue(0);
    m_saveTimer.start();
}

void LogView::saveSlice()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_saving->atEnd() && slice.elapsed() < kSaveSliceMs) {
        if (!m_saving->write(kSaveLinesAtOnce)) {
            endSave(m_saving->error());
            return;
        }
    }
    if (!m_saving->atEnd()) {
        m_saveProgress->setValue(int(m_saving->written() * 1000 / m_saving->count()));
        return;
    }
    if (!m_saving->commit()) {
        endSave(m_saving->error());
        return;
    }
    const QString path = m_saving->fileName();
    endSave(QString());
    emit saved(path);
}

void LogView::endSave(const QString &failure)
{
    m_saveTimer.stop();
    if (m_saveProgress) {
        m_saveProgress->disconnect(this);
        m_saveProgress->deleteLater();
        m_saveProgress = nullptr;
    }
    // Without a commit the file is left as it was.
    m_saving.reset();
    if (!failure.isNull())
        emit saveFailed(failure);
}

void LogView::setPrimarySelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Too long a selection is not offered to other programs: no one asked to copy it.
    if (hasSelection() && clipboard->supportsSelection() && copiedLength(false) <= m_mostCopied)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        event->accept();
        return;
    }
    using Move = LogCursor::Move;
    static const struct {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        Move motion;
    } keys[] = {
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Move::Left},
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Move::Right},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Move::WordLeft},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Move::WordRight},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Move::Up},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Move::Down},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Move::PageUp},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Move::PageDown},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Move::LineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Move::LineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Move::Start},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Move::End},
    };
    for (const auto &key : keys) {
        const bool select = event->matches(key.select);
        if (!select && !event->matches(key.move))
            continue;
        flush();
        changeCursor([&] { m_cursor.move(key.motion, select, fullLinesInView()); });
        ensureVisible(m_cursor.position());
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// ---- the mouse ----

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    flush();
    const QPoint point = event->position().toPoint();
    const bool tripleClick = QDateTime::currentMSecsSinceEpoch() - m_lastDoubleClick
                                 < QGuiApplication::styleHints()->mouseDoubleClickInterval()
                             && (point - m_lastPress).manhattanLength() < QApplication::startDragDistance();
    m_lastPress = point;
    const LogCursor::Unit unit = tripleClick ? LogCursor::Unit::Line : LogCursor::Unit::Char;
    const bool extend = !tripleClick && (event->modifiers() & Qt::ShiftModifier);
    changeCursor([&] { m_cursor.press(textPoint(point), unit, extend); });
    m_selecting = true;
    event->accept();
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    changeCursor([&] { m_cursor.press(textPoint(point), LogCursor::Unit::Word, false); });
    m_selecting = true;
    m_lastPress = point;
    m_lastDoubleClick = QDateTime::currentMSecsSinceEpoch();
    event->accept();
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    m_autoScroll.dragTo(point);
    dragSelection(point);
    event->accept();
}

void LogView::dragSelection(QPoint point)
{
    changeCursor([&] { m_cursor.drag(textPoint(point)); });
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_autoScroll.stop();
    setPrimarySelection();
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    if (m_receives) {
        QAction *hexAction = menu.addAction(tr("Copy as &Hex"), this, [this] { copyAsHex(); });
        hexAction->setEnabled(hasSelection());
    }
    menu.addSeparator();
    // Each choice is one of a group, the current one checked.
    auto addChoices = [&](QMenu *submenu, auto current, auto set, const auto &choices) {
        auto *group = new QActionGroup(submenu);
        for (const auto &[text, value] : choices) {
            QAction *action = submenu->addAction(text, this, [this, set, value = value] { (this->*set)(value); });
            action->setCheckable(true);
            action->setChecked(value == current);
            group->addAction(action);
        }
    };
    if (m_receives) {
        const std::vector<std::pair<QString, LogForm>> forms = {
            {tr("&Text"), LogForm::Text}, {tr("&Hex"), LogForm::Hex}, {tr("Hex &and text"), LogForm::HexDump}};
        addChoices(menu.addMenu(tr("&View")), form(), &LogView::setForm, forms);
    }
    std::vector<std::pair<QString, LogTimes>> times = {{tr("&None"), LogTimes::None},
                                                       {tr("Time of &day"), LogTimes::TimeOfDay},
                                                       {tr("Since the &previous line"), LogTimes::SincePrevious}};
    if (m_sendLog)
        times.push_back({tr("Since the last &send"), LogTimes::SinceSend});
    addChoices(menu.addMenu(tr("T&imes")), m_times, &LogView::setTimes, times);
    menu.addSeparator();
    QAction *selectAllAction = menu.addAction(tr("Select All"), this, [this] { selectAll(); });
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(!m_store.isEmpty());
    menu.addSeparator();
    QAction *saveAction = menu.addAction(tr("Save &As..."), this, [this] { saveAs(); });
    saveAction->setEnabled(!isSaving());
    if (!m_menuActions.empty()) {
        menu.addSeparator();
        for (QAction *action : m_menuActions)
            menu.addAction(action);
    }
    menu.exec(event->globalPos());
}

bool LogView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // The time of the line under the mouse, for as long as the mouse stays on it.
    const auto *help = static_cast<QHelpEvent *>(event);
    const qsizetype line = textPoint(help->pos()).line;
    if (help->pos().y() >= kMargin && line < m_shown.lineCount()) {
        const QRect row(0, lineTop(line), viewport()->width(), m_font.lineHeight());
        QToolTip::showText(help->globalPos(), LocalTimeText(m_store.time(line)), viewport(), row);
    } else {
        QToolTip::hideText();
    }
    return true;
}

void LogView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
