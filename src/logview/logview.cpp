#include "logview/logview.h"

#include "logview/logaccessible.h"
#include "logview/logtext.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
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

// A scroll bar that repaints only when it would look different. While a log
// follows a flood its range and value change every frame, but the handle of a
// long log moves a pixel only now and then; a styled scroll bar costs more to
// paint than the lines themselves. A change of range passes through a state that
// is never shown (the new range, the old value), so the look is compared once the
// changes of the moment are over.
class LogScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderOrientationChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (m_checkQueued)
            return;
        m_checkQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_checkQueued = false;
                if (look() != m_painted)
                    update();
            },
            Qt::QueuedConnection);
    }
    void paintEvent(QPaintEvent *event) override
    {
        m_painted = look();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect handle;
        bool atStart = false;
        bool atEnd = false;
        friend bool operator==(const Look &, const Look &) = default;
    };
    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    Look m_painted{{-1, -1, 0, 0}, false, false};
    bool m_checkQueued = false;
};

int clampToInt(std::int64_t value)
{
    return int(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

} // namespace

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent), m_markColor(Qt::blue)
{
    InstallLogViewAccessibility();

    setVerticalScrollBar(new LogScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new LogScrollBar(Qt::Horizontal, this));
    // The scroll area lays out its scroll bars again after every change of range,
    // and each time raises both, which repaints them and the panels behind them:
    // under a flood that is a repaint of half the window at every flush, costlier
    // than the new lines. The layout is only needed when a bar may appear or
    // disappear, so updateScrollRanges asks for it then.
    for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()})
        disconnect(bar, SIGNAL(rangeChanged(int,int)), this, SLOT(_q_showOrHideScrollBars()));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    m_lineMaker = [](QByteArrayView bytes) { return QString::fromLatin1(bytes); };
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogView::flush);
    fontChanged();
}

LogView::~LogView() = default;

void LogView::setMarkColor(const QColor &color)
{
    m_markColor = color;
    viewport()->update();
}

void LogView::addLine(const QString &line)
{
    m_pending.push_back({line, {}});
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LogView::addData(QByteArray bytes)
{
    m_pendingBytes += bytes.size();
    m_pending.push_back({{}, std::move(bytes)});
    // A flood brings megabytes a second: what waits for the frame is kept small by
    // making its lines early. They are still shown with the frame.
    if (m_pendingBytes > kMostPendingBytes)
        storePending();
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LogView::storePending()
{
    // Lines of data are made here, many at a time, rather than at every receive event.
    for (const Pending &pending : m_pending) {
        const QString line = pending.data.isNull() ? pending.line : m_lineMaker(pending.data);
        m_store.append(line);
        m_widest = std::max(m_widest, shownWidth(line));
    }
    m_pending.clear();
    m_pendingBytes = 0;
}

void LogView::clearLines()
{
    m_flushTimer.stop();
    m_pending.clear();
    m_pendingBytes = 0;
    const bool tell = QAccessible::isActive() && lineCount() > 0;
    const QString removed = tell ? shownText(0, textLength()) : QString();
    m_store.clear();
    m_shownLines = 0;
    m_widest = 0;
    m_anchor = m_position = 0;
    m_preferredX = -1;
    m_selecting = false;
    m_autoScroll.stop();
    updateScrollRanges();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    if (tell) {
        QAccessibleTextRemoveEvent event(this, 0, removed);
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::flush()
{
    m_flushTimer.stop();
    storePending();
    if (m_shownLines == m_store.size())
        return;

    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() == bar->maximum();
    const qsizetype firstNew = m_shownLines;
    const std::int64_t insertedAt = firstNew == 0 ? 0 : textLength();
    m_shownLines = m_store.size();

    updateScrollRanges();
    if (followEnd)
        bar->setValue(bar->maximum()); // scrolls what is on screen and paints only the new rows
    // New lines that landed in view without scrolling (the log was not full yet).
    updateLines(firstNew, m_shownLines - 1);

    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, clampToInt(insertedAt), shownText(insertedAt, textLength()));
        QAccessible::updateAccessibility(&event);
    }
}

QStringList LogView::lines()
{
    flush();
    QStringList result;
    result.reserve(lineCount());
    for (qsizetype i = 0; i < lineCount(); ++i)
        result << LogShownText(m_store.at(i));
    return result;
}

// ---- geometry ----

void LogView::fontChanged()
{
    // Without kerning and shaping every character has one advance of its own, so the
    // x of any column is a sum, a long line can be drawn from its first visible
    // character, and what is drawn and what a click hits always agree.
    //
    // Drawn without antialiasing, as the bitmap font the window was designed with
    // would be: blending antialiased glyphs is half the cost of painting a view of
    // new lines, which a flood asks for at every frame.
    m_font = font();
    m_font.setKerning(false);
    m_font.setStyleStrategy(
        QFont::StyleStrategy(m_font.styleStrategy() | QFont::PreferNoShaping | QFont::NoAntialias));
    const QFontMetricsF metrics(m_font);
    m_lineHeight = std::max(1, int(std::ceil(metrics.height())));
    m_ascent = int(std::ceil(metrics.ascent()));
    // Only printable ASCII up front: asking for a character the font lacks makes Qt
    // look for and load a fallback font, which costs memory for nothing until such a
    // character is really shown.
    m_latin1Advance.fill(-1);
    for (char16_t c = 0x20; c < 0x7F; ++c)
        m_latin1Advance[c] = metrics.horizontalAdvance(QChar(c));
    m_otherAdvance.clear();
    m_rawFont = QRawFont::fromFont(m_font);
    m_latin1Glyph.fill(kUnknownGlyph);
    m_widest = 0;
    for (qsizetype i = 0; i < m_store.size(); ++i)
        m_widest = std::max(m_widest, shownWidth(m_store.at(i)));
    updateScrollRanges();
    viewport()->update();
}

qreal LogView::advance(QStringView text, qsizetype i) const
{
    const QChar c = text[i];
    if (c.unicode() < 256) {
        qreal &known = m_latin1Advance[c.unicode()];
        if (known < 0)
            known = QFontMetricsF(m_font).horizontalAdvance(c);
        return known;
    }
    char32_t key = c.unicode();
    QString glyph(c);
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        key = QChar::surrogateToUcs4(c, text[i + 1]);
        glyph.append(text[i + 1]);
    } else if (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) {
        return 0; // its high half carries the whole character
    }
    auto found = m_otherAdvance.constFind(key);
    if (found == m_otherAdvance.cend())
        found = m_otherAdvance.insert(key, QFontMetricsF(m_font).horizontalAdvance(glyph));
    return *found;
}

qreal LogView::shownWidth(QStringView line) const
{
    // Marks are wider than what they stand for: what is measured is what is shown,
    // without building it.
    qreal width = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t u = line[i].unicode();
        if (u >= 0x20 && u < 0x7F) {
            width += m_latin1Advance[u];
            continue;
        }
        const QString mark = LogMarkAt(line, i);
        width += mark.isNull() ? advance(line, i) : textWidth(mark);
    }
    return width;
}

qreal LogView::textWidth(QStringView text) const
{
    qreal width = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        width += advance(text, i);
    return width;
}

int LogView::lineTop(qsizetype line) const
{
    return kMargin + int(line - verticalScrollBar()->value()) * m_lineHeight;
}

int LogView::fullLinesInView() const
{
    return std::max(1, (viewport()->height() - kMargin) / m_lineHeight);
}

void LogView::updateScrollRanges()
{
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    const bool vScrolled = v->maximum() > v->minimum(), hScrolled = h->maximum() > h->minimum();
    const int full = fullLinesInView();
    v->setSingleStep(1);
    v->setPageStep(full);
    v->setRange(0, int(std::clamp<qsizetype>(lineCount() - full, 0, INT_MAX)));
    h->setSingleStep(std::max(1, int(m_latin1Advance['x'] * 4)));
    h->setPageStep(std::max(1, viewport()->width()));
    h->setRange(0, std::max(0, int(std::ceil(m_widest)) + 2 * kMargin - viewport()->width()));
    // A bar shown only as needed appears or disappears here.
    if (vScrolled != (v->maximum() > v->minimum()) || hScrolled != (h->maximum() > h->minimum()))
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

std::int64_t LogView::positionAt(QPoint point) const
{
    if (lineCount() == 0)
        return 0;
    const qsizetype row = point.y() < kMargin ? -1 : (point.y() - kMargin) / m_lineHeight;
    const qsizetype line = std::clamp<qsizetype>(verticalScrollBar()->value() + row, 0, lineCount() - 1);
    const QString shown = LogShownText(m_store.at(line));
    qreal x = kMargin - horizontalScrollBar()->value();
    qsizetype column = 0;
    for (; column < shown.size(); ++column) {
        const qreal width = advance(shown, column);
        if (width > 0 && point.x() < x + width / 2)
            break;
        x += width;
    }
    return lineStart(line) + column;
}

QPoint LogView::pointOf(std::int64_t position) const
{
    if (lineCount() == 0)
        return {kMargin - horizontalScrollBar()->value(), kMargin};
    const qsizetype line = lineOf(position);
    const QString shown = LogShownText(m_store.at(line));
    const qsizetype column = std::clamp<std::int64_t>(position - lineStart(line), 0, shown.size());
    const qreal x = kMargin - horizontalScrollBar()->value() + textWidth(QStringView(shown).first(column));
    return {int(std::floor(x)), lineTop(line)};
}

void LogView::ensureVisible(std::int64_t position)
{
    if (lineCount() == 0)
        return;
    const qsizetype line = lineOf(position);
    QScrollBar *v = verticalScrollBar();
    const int full = fullLinesInView();
    if (line < v->value())
        v->setValue(int(line));
    else if (line >= v->value() + full)
        v->setValue(int(line - full + 1));
    QScrollBar *h = horizontalScrollBar();
    const int x = pointOf(position).x() + h->value(); // in content pixels
    if (x - kMargin < h->value())
        h->setValue(x - kMargin);
    else if (x + kMargin >= h->value() + viewport()->width())
        h->setValue(x + kMargin - viewport()->width() + 1);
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
    // that come into view are painted; the top margin stays out of the move.
    const int pixels = dy * m_lineHeight;
    const QRect rows(0, kMargin, viewport()->width(), viewport()->height() - kMargin);
    if (std::abs(pixels) >= rows.height() || std::abs(dx) >= rows.width())
        viewport()->update();
    else
        viewport()->scroll(dx, pixels, rows);
}

// ---- painting ----

quint32 LogView::glyphOf(QChar c) const
{
    quint32 &known = m_latin1Glyph[c.unicode()];
    if (known == kUnknownGlyph) {
        int count = 1;
        if (!m_rawFont.glyphIndexesForChars(&c, 1, &known, &count) || count != 1)
            known = 0;
    }
    return known;
}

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
};

} // namespace

void LogView::paintEvent(QPaintEvent *event)
{
    if (lineCount() == 0)
        return;
    QPainter painter(viewport());
    painter.setFont(m_font);
    const QRect dirty = event->rect();
    const qsizetype top = verticalScrollBar()->value();
    const qsizetype first = top + std::max(0, dirty.top() - kMargin) / m_lineHeight;
    const qsizetype last =
        std::min<qsizetype>(lineCount() - 1, top + std::max(0, dirty.bottom() - kMargin) / m_lineHeight);
    const qreal left = dirty.left();
    const qreal right = dirty.right() + 1;
    const qreal originX = kMargin - horizontalScrollBar()->value();
    const std::int64_t selectionStart = std::min(m_anchor, m_position);
    const std::int64_t selectionEnd = std::max(m_anchor, m_position);
    const QPalette &colours = palette();
    // Looks: bit 0 a mark, bit 1 selected.
    const QColor lookColour[] = {colours.color(QPalette::Text), m_markColor,
                                 colours.color(QPalette::HighlightedText), colours.color(QPalette::HighlightedText)};

    GlyphBatch batches[4];
    std::vector<TextPiece> pieces;
    for (qsizetype line = first; line <= last; ++line) {
        const QString raw = m_store.at(line);
        const std::int64_t start = lineStart(line);
        const std::int64_t length = m_store.shownLength(line);
        const std::int64_t selectedFrom = std::clamp<std::int64_t>(selectionStart - start, 0, length);
        const std::int64_t selectedTo = std::clamp<std::int64_t>(selectionEnd - start, 0, length);
        const qreal baseline = lineTop(line) + m_ascent;
        qreal selectedLeft = right, selectedRight = left;

        // Walks the line as shown, a character at a time, marks spelled out; only
        // what falls inside the dirty area is drawn, so a line of thousands of
        // characters costs what its visible part costs.
        qreal x = originX;
        std::int64_t column = 0;
        auto place = [&](QStringView text, qreal width, bool mark) {
            if (x + width > left && x < right) {
                const bool selected = column >= selectedFrom && column < selectedTo;
                const int look = (mark ? 1 : 0) | (selected ? 2 : 0);
                const quint32 glyph = text.size() == 1 && text[0].unicode() < 256 ? glyphOf(text[0]) : 0;
                if (glyph != 0) {
                    batches[look].glyphs.append(glyph);
                    batches[look].positions.append(QPointF(x, baseline));
                } else {
                    pieces.push_back({text.toString(), QPointF(x, baseline), look});
                }
                if (selected) {
                    selectedLeft = std::min(selectedLeft, x);
                    selectedRight = std::max(selectedRight, x + width);
                }
            }
            x += width;
            column += text.size();
        };
        for (qsizetype i = 0; i < raw.size() && x < right; ++i) {
            const char16_t u = raw[i].unicode();
            if (u >= 0x20 && u < 0x7F) {
                place(QStringView(raw).sliced(i, 1), m_latin1Advance[u], false);
                continue;
            }
            const QString mark = LogMarkAt(raw, i);
            if (!mark.isNull()) {
                for (qsizetype m = 0; m < mark.size(); ++m)
                    place(QStringView(mark).sliced(m, 1), m_latin1Advance[mark[m].unicode()], true);
                continue;
            }
            const bool pair = raw[i].isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate();
            place(QStringView(raw).sliced(i, pair ? 2 : 1), advance(raw, i), false);
            i += pair ? 1 : 0;
        }
        // A selected line break shows as a space's width of selection after the text.
        if (selectionStart <= start + length && selectionEnd > start + length) {
            const qreal end = originX + shownWidth(raw);
            selectedLeft = std::min(selectedLeft, end);
            selectedRight = std::max(selectedRight, end + m_latin1Advance[' ']);
        }
        if (selectedRight > selectedLeft)
            painter.fillRect(QRectF(selectedLeft, lineTop(line), selectedRight - selectedLeft, m_lineHeight),
                             colours.brush(QPalette::Highlight));
    }

    // Most of a log is Latin-1 in the view's own font: its glyphs are placed at the
    // advances already known, without laying the text out again on every paint.
    for (int look = 0; look < 4; ++look) {
        if (batches[look].glyphs.isEmpty())
            continue;
        QGlyphRun run;
        run.setRawFont(m_rawFont);
        run.setRawData(batches[look].glyphs.constData(), batches[look].positions.constData(),
                       int(batches[look].glyphs.size()));
        painter.setPen(lookColour[look]);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    for (const TextPiece &piece : pieces) {
        painter.setPen(lookColour[piece.look]);
        painter.drawText(piece.at, piece.text);
    }

    if (hasFocus()) {
        const QPoint caret = pointOf(m_position);
        painter.fillRect(QRect(caret.x(), caret.y(), 1, m_lineHeight), colours.brush(QPalette::Text));
    }
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() == bar->maximum();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
    if (followEnd)
        bar->setValue(bar->maximum());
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

QString LogView::shownText(std::int64_t from, std::int64_t to) const
{
    from = std::clamp<std::int64_t>(from, 0, textLength());
    to = std::clamp<std::int64_t>(to, from, textLength());
    QString text;
    if (from == to || lineCount() == 0)
        return text;
    const qsizetype firstLine = lineOf(from), lastLine = lineOf(to);
    for (qsizetype line = firstLine; line <= lastLine; ++line) {
        const std::int64_t start = lineStart(line);
        const QString shown = LogShownText(m_store.at(line));
        const qsizetype a = std::clamp<std::int64_t>(from - start, 0, shown.size());
        const qsizetype b = std::clamp<std::int64_t>(to - start, 0, shown.size());
        text += QStringView(shown).sliced(a, b - a);
        if (line < lastLine || to > start + shown.size())
            text += QLatin1Char('\n');
    }
    return text;
}

QString LogView::selectedText() const
{
    return shownText(std::min(m_anchor, m_position), std::max(m_anchor, m_position));
}

void LogView::setSelection(std::int64_t anchor, std::int64_t position)
{
    anchor = std::clamp<std::int64_t>(anchor, 0, textLength());
    position = std::clamp<std::int64_t>(position, 0, textLength());
    const bool moved = position != m_position;
    const bool changed = anchor != m_anchor || moved;
    m_anchor = anchor;
    m_position = position;
    if (!changed)
        return;
    viewport()->update();
    if (QAccessible::isActive()) {
        if (moved) {
            QAccessibleTextCursorEvent event(this, clampToInt(m_position));
            QAccessible::updateAccessibility(&event);
        }
        QAccessibleTextSelectionEvent event(this, clampToInt(std::min(m_anchor, m_position)),
                                            clampToInt(std::max(m_anchor, m_position)));
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::selectAll()
{
    flush();
    setSelection(0, textLength());
}

void LogView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::setPrimarySelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::wordAt(std::int64_t position, std::int64_t *start, std::int64_t *end) const
{
    *start = *end = position;
    if (lineCount() == 0)
        return;
    const qsizetype line = lineOf(position);
    const std::int64_t lineBegin = lineStart(line);
    const QString shown = LogShownText(m_store.at(line));
    const qsizetype column = std::clamp<std::int64_t>(position - lineBegin, 0, shown.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, shown);
    finder.setPosition(int(column));
    const qsizetype from = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                               ? column
                               : finder.toPreviousBoundary();
    finder.setPosition(int(column));
    qsizetype to = finder.toNextBoundary();
    if (to < 0)
        to = shown.size();
    *start = lineBegin + std::max<qsizetype>(0, from);
    *end = lineBegin + to;
}

std::int64_t LogView::moved(Move move) const
{
    if (lineCount() == 0)
        return 0;
    const qsizetype line = lineOf(m_position);
    const std::int64_t start = lineStart(line), end = lineEnd(line);
    const qsizetype lastLine = lineCount() - 1;
    auto shownLine = [this](qsizetype l) { return LogShownText(m_store.at(l)); };

    switch (move) {
    case Move::Left: {
        if (m_position == start)
            return line > 0 ? start - 1 : start;
        const QString shown = shownLine(line);
        qsizetype column = m_position - start - 1;
        if (column > 0 && shown[column].isLowSurrogate() && shown[column - 1].isHighSurrogate())
            --column;
        return start + column;
    }
    case Move::Right: {
        if (m_position >= end)
            return line < lastLine ? end + 1 : end;
        const QString shown = shownLine(line);
        qsizetype column = m_position - start + 1;
        if (column < shown.size() && shown[column].isLowSurrogate() && shown[column - 1].isHighSurrogate())
            ++column;
        return start + column;
    }
    case Move::WordLeft:
    case Move::WordRight: {
        const bool left = move == Move::WordLeft;
        if (left && m_position == start)
            return line > 0 ? start - 1 : start;
        if (!left && m_position >= end)
            return line < lastLine ? end + 1 : end;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, shownLine(line));
        finder.setPosition(int(m_position - start));
        // Words start where an item starts; skip the boundaries that end one.
        qsizetype column = -1;
        while ((column = left ? finder.toPreviousBoundary() : finder.toNextBoundary()) > 0
               && column < end - start && !(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        }
        if (column < 0)
            column = left ? 0 : end - start;
        return start + column;
    }
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown: {
        const int step = (move == Move::PageUp || move == Move::PageDown) ? fullLinesInView() : 1;
        const bool up = move == Move::Up || move == Move::PageUp;
        const qsizetype target = std::clamp<qsizetype>(line + (up ? -step : step), 0, lastLine);
        if (target == line)
            return up ? start : end;
        const qreal x = m_preferredX >= 0 ? m_preferredX : pointOf(m_position).x() + horizontalScrollBar()->value();
        const QString shown = shownLine(target);
        qreal at = kMargin;
        qsizetype column = 0;
        for (; column < shown.size(); ++column) {
            const qreal width = advance(shown, column);
            if (width > 0 && x < at + width / 2)
                break;
            at += width;
        }
        return lineStart(target) + column;
    }
    case Move::LineStart:
        return start;
    case Move::LineEnd:
        return end;
    case Move::Start:
        return 0;
    case Move::End:
        return textLength();
    }
    return m_position;
}

void LogView::moveCaret(std::int64_t position, bool select, bool keepColumn)
{
    if (keepColumn && m_preferredX < 0)
        m_preferredX = pointOf(m_position).x() + horizontalScrollBar()->value();
    if (!keepColumn)
        m_preferredX = -1;
    setSelection(select ? m_anchor : position, position);
    ensureVisible(position);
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
        const bool vertical = key.motion == Move::Up || key.motion == Move::Down || key.motion == Move::PageUp
                              || key.motion == Move::PageDown;
        if (!select && hasSelection() && (key.motion == Move::Left || key.motion == Move::Right)) {
            // An arrow without Shift first collapses the selection to its near end.
            const std::int64_t edge = key.motion == Move::Left ? std::min(m_anchor, m_position)
                                                               : std::max(m_anchor, m_position);
            moveCaret(edge, false);
        } else {
            moveCaret(moved(key.motion), select, vertical);
        }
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
    const std::int64_t position = positionAt(point);
    const bool tripleClick = QDateTime::currentMSecsSinceEpoch() - m_lastDoubleClick
                                 < QGuiApplication::styleHints()->mouseDoubleClickInterval()
                             && (point - m_lastPress).manhattanLength() < QApplication::startDragDistance();
    m_lastPress = point;
    m_preferredX = -1;
    if (tripleClick && lineCount() > 0) {
        const qsizetype line = lineOf(position);
        m_unit = Unit::Line;
        m_unitStart = lineStart(line);
        m_unitEnd = lineEnd(line);
        setSelection(m_unitStart, m_unitEnd);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        m_unit = Unit::Char;
        m_unitStart = m_unitEnd = m_anchor;
        setSelection(m_anchor, position);
    } else {
        m_unit = Unit::Char;
        m_unitStart = m_unitEnd = position;
        setSelection(position, position);
    }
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
    m_unit = Unit::Word;
    wordAt(positionAt(point), &m_unitStart, &m_unitEnd);
    setSelection(m_unitStart, m_unitEnd);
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
    m_dragPoint = event->position().toPoint();
    // Past the edge the view scrolls on its own while the button is held.
    if (viewport()->rect().contains(m_dragPoint))
        m_autoScroll.stop();
    else if (!m_autoScroll.isActive())
        m_autoScroll.start(50, this);
    dragSelection();
    event->accept();
}

void LogView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_autoScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    const QRect area = viewport()->rect();
    if (m_dragPoint.y() < area.top())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (m_dragPoint.y() > area.bottom())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (m_dragPoint.x() < area.left())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (m_dragPoint.x() > area.right())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    dragSelection();
}

void LogView::dragSelection()
{
    // The selection runs from where the press started to the drag point, in whole
    // words after a double click and whole lines after a triple click.
    const std::int64_t position = positionAt(m_dragPoint);
    std::int64_t start = position, end = position;
    if (m_unit == Unit::Word) {
        wordAt(position, &start, &end);
    } else if (m_unit == Unit::Line && lineCount() > 0) {
        start = lineStart(lineOf(position));
        end = lineEnd(lineOf(position));
    }
    if (m_unit == Unit::Char)
        setSelection(m_unitStart, position);
    else if (position < m_unitStart)
        setSelection(m_unitEnd, start);
    else
        setSelection(m_unitStart, std::max(end, m_unitEnd));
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
    menu.addSeparator();
    QAction *selectAllAction = menu.addAction(tr("Select All"), this, [this] { selectAll(); });
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(!m_store.isEmpty());
    menu.exec(event->globalPos());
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
