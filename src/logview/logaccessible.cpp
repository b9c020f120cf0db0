#include "logview/logaccessible.h"

#include "logview/logcursor.h"
#include "logview/logshown.h"
#include "logview/logview.h"

#include <QAccessibleWidget>

#include <algorithm>
#include <cmath>

// The log as a screen reader sees it: a read-only, multi-line text box whose text
// is the view's read window (LogReadWindow) of its shown text.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the result is a void pointer: the text interface is the second
        // base and lies at another address than the object's start, so a plain `this` would be
        // read as the wrong type.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || selectionCount() == 0)
            return;
        answerSpan(cursor().selection(), startOffset, endOffset);
    }
    // A selection wholly outside the window is none that the reader can see.
    int selectionCount() const override
    {
        const LogSpan window = view()->m_readWindow.span();
        const LogSpan selected = cursor().selection();
        return cursor().hasSelection() && selected.start < window.end && selected.end > window.start ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            view()->setSelection(cursor().position(), cursor().position());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            view()->setSelection(positionOf(startOffset), positionOf(endOffset));
    }
    int cursorPosition() const override { return offsetOf(cursor().position()); }
    void setCursorPosition(int position) override { view()->setSelection(positionOf(position), positionOf(position)); }

    int characterCount() const override
    {
        const LogSpan window = view()->m_readWindow.span();
        return int(window.end - window.start);
    }
    QString text(int startOffset, int endOffset) const override
    {
        return shown().text(positionOf(startOffset), positionOf(std::max(startOffset, endOffset)));
    }
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }

    // The base class answers these by building the whole text; they are answered
    // from the line that holds the offset, and within the window.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        return answer(unitAt(positionOf(offset), boundary), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                             int *endOffset) const override
    {
        const LogSpan window = view()->m_readWindow.span();
        const LogSpan at = unitAt(positionOf(offset), boundary);
        if (at.start <= window.start || boundary == QAccessible::NoBoundary)
            return answer({window.start, window.start}, startOffset, endOffset);
        return answer(unitAt(at.start - 1, boundary), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                            int *endOffset) const override
    {
        const LogSpan window = view()->m_readWindow.span();
        const LogSpan at = unitAt(positionOf(offset), boundary);
        if (at.end >= window.end || boundary == QAccessible::NoBoundary)
            return answer({window.end, window.end}, startOffset, endOffset);
        return answer(unitAt(at.end, boundary), startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        const LogView *v = view();
        if (shown().isEmpty())
            return {};
        const std::int64_t position = positionOf(offset);
        const qsizetype line = shown().lineOf(position);
        const QString text = shown().line(line);
        const qsizetype column = std::clamp<std::int64_t>(position - shown().lineStart(line), 0, text.size());
        const qreal width = column < text.size() ? v->m_font.advance(text, column) : v->m_font.width(u" ");
        const QRect cell(v->pointOf(position), QSize(std::max(1, int(std::ceil(width))), v->m_font.lineHeight()));
        return QRect(v->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        const LogSpan window = view()->m_readWindow.span();
        const std::int64_t position = cursor().characterAt(view()->textPoint(local));
        return position < window.start || position > window.end ? -1 : int(position - window.start);
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        view()->ensureVisible(positionOf(endIndex));
        view()->ensureVisible(positionOf(startIndex));
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        // One look for all the text: no attributes worth reporting.
        answerSpan(unitAt(positionOf(offset), QAccessible::LineBoundary), startOffset, endOffset);
        return {};
    }

private:
    // The cast holds because the factory makes this object for a LogView only.
    LogView *view() const { return static_cast<LogView *>(widget()); }
    const LogShown &shown() const { return view()->m_shown; }
    const LogCursor &cursor() const { return view()->m_cursor; }

    // Between an offset of the window and a position of the shown text, clamped to
    // the window.
    std::int64_t positionOf(int offset) const
    {
        const LogSpan window = view()->m_readWindow.span();
        return std::clamp<std::int64_t>(window.start + offset, window.start, window.end);
    }
    int offsetOf(std::int64_t position) const
    {
        const LogSpan window = view()->m_readWindow.span();
        return int(std::clamp(position, window.start, window.end) - window.start);
    }

    void answerSpan(LogSpan span, int *startOffset, int *endOffset) const
    {
        *startOffset = offsetOf(span.start);
        *endOffset = offsetOf(span.end);
    }
    QString answer(LogSpan span, int *startOffset, int *endOffset) const
    {
        answerSpan(span, startOffset, endOffset);
        return text(*startOffset, *endOffset);
    }

    // The unit of text that holds `offset`. A line counts with the '\n' after it;
    // words and sentences follow the view's rule (LogCursor).
    LogSpan unitAt(std::int64_t offset, QAccessible::TextBoundaryType boundary) const
    {
        const LogShown &text = shown();
        offset = text.clamped(offset);
        if (boundary == QAccessible::NoBoundary || text.isEmpty())
            return view()->m_readWindow.span();
        const qsizetype line = text.lineOf(offset);
        const std::int64_t lineEnd = text.lineEnd(line);
        switch (boundary) {
        case QAccessible::CharBoundary: {
            // A surrogate pair is one character.
            const std::int64_t end = std::min(offset + 1, text.length());
            if (offset >= lineEnd)
                return {offset, end};
            const QString shownLine = text.line(line);
            const qsizetype column = offset - text.lineStart(line);
            const bool pair = shownLine[column].isHighSurrogate() && column + 1 < shownLine.size();
            return {offset, pair ? offset + 2 : end};
        }
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
            return {text.lineStart(line), line + 1 < text.lineCount() ? lineEnd + 1 : lineEnd};
        case QAccessible::WordBoundary:
            return cursor().wordAt(offset);
        case QAccessible::SentenceBoundary:
            return cursor().sentenceAt(offset);
        case QAccessible::NoBoundary:
            break;
        }
        return view()->m_readWindow.span();
    }
};

namespace {

// Qt offers each factory the object's class name, then those of its base classes; nullptr passes
// the object on. Qt owns the interface returned.
QAccessibleInterface *logViewAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView *>(object));
    return nullptr;
}

} // namespace

void InstallLogViewAccessibility()
{
    // The static's initializer runs once, however often this is called. Install before a view's
    // interface is first asked for, as Qt caches the one it makes for each object.
    static const bool installed = [] {
        QAccessible::installFactory(logViewAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

// ---- the read window ----

namespace {

void (*g_listener)(QAccessibleEvent *) = nullptr;

bool listening()
{
    return g_listener != nullptr || QAccessible::isActive();
}

void deliver(QAccessibleEvent *event)
{
    if (g_listener)
        g_listener(event);
    else
        QAccessible::updateAccessibility(event);
}

} // namespace

void SetLogAccessibleListener(void (*hear)(QAccessibleEvent *event))
{
    g_listener = hear;
}

// The window follows every change whether or not anyone listens, so that its
// offsets stay the same between questions; only the events' texts wait for a
// listener.
LogSpan LogReadWindow::span()
{
    if (m_span.end > m_text.length())
        m_span = around(m_cursor.position());
    return m_span;
}

LogSpan LogReadWindow::around(std::int64_t position) const
{
    const std::int64_t length = m_text.length();
    if (length <= kMostCharacters)
        return {0, length};
    position = m_text.clamped(position);
    std::int64_t start = std::clamp<std::int64_t>(position - kMostCharacters / 2, 0, length - kMostCharacters);
    // From the next whole line, unless that passes the caret.
    if (const qsizetype line = m_text.lineOf(start); m_text.lineStart(line) < start) {
        const std::int64_t next = m_text.lineEnd(line) + 1;
        if (next <= position)
            start = next;
    }
    std::int64_t end = std::min(length, start + kMostCharacters);
    // Up to the last whole line, unless that leaves the caret out.
    if (end < length) {
        const std::int64_t lineStart = m_text.lineStart(m_text.lineOf(end));
        if (lineStart < end && lineStart >= std::max(position, start + 1))
            end = lineStart;
    }
    return {start, end};
}

void LogReadWindow::tell(bool inserted, std::int64_t offset, LogSpan span) const
{
    if (span.start == span.end || !listening())
        return;
    const QString text = m_text.text(span.start, span.end);
    if (inserted) {
        QAccessibleTextInsertEvent event(m_view, int(offset), text);
        deliver(&event);
    } else {
        QAccessibleTextRemoveEvent event(m_view, int(offset), text);
        deliver(&event);
    }
}

void LogReadWindow::moveTo(LogSpan to)
{
    const LogSpan from = m_span;
    m_span = to;
    const std::int64_t keptStart = std::max(from.start, to.start), keptEnd = std::min(from.end, to.end);
    if (keptStart >= keptEnd) {
        tell(false, 0, from);
        tell(true, 0, to);
        return;
    }
    // The tail, then the head; what stays is then at 0.
    tell(false, keptEnd - from.start, {keptEnd, from.end});
    tell(false, 0, {from.start, keptStart});
    tell(true, 0, {to.start, keptStart});
    tell(true, keptEnd - to.start, {keptEnd, to.end});
}

int LogReadWindow::offsetOf(std::int64_t position) const
{
    return int(std::clamp(position, m_span.start, m_span.end) - m_span.start);
}

void LogReadWindow::textAdded(std::int64_t from)
{
    if (m_span.end != from)
        return;
    // A window that holds the end follows it, as far as the caret's line stays in it;
    // from there it fills up to its bound.
    const std::int64_t length = m_text.length();
    const std::int64_t caretLine = m_text.lineStart(m_text.lineOf(m_cursor.position()));
    const std::int64_t latest = std::max(m_span.start, caretLine);
    std::int64_t start = std::clamp(length - kMostCharacters, m_span.start, latest);
    if (const qsizetype line = m_text.lineOf(start); m_text.lineStart(line) < start)
        start = std::min(latest, m_text.lineEnd(line) + 1);
    // Up to the last whole line that fits; the lines it had stay.
    std::int64_t end = std::min(length, start + kMostCharacters);
    if (end < length)
        end = std::max(from, m_text.lineStart(m_text.lineOf(end)));
    moveTo({start, end});
}

void LogReadWindow::clearing()
{
    tell(false, 0, m_span);
    m_span = {};
}

QString LogReadWindow::replacing()
{
    const LogSpan window = span();
    return listening() ? m_text.text(window.start, window.end) : QString();
}

void LogReadWindow::replaced(const QString &before)
{
    m_span = around(m_cursor.position());
    if (!listening())
        return;
    QAccessibleTextUpdateEvent event(m_view, 0, before, m_text.text(m_span.start, m_span.end));
    deliver(&event);
}

void LogReadWindow::cursorChanged(bool moved)
{
    const LogSpan window = span();
    const std::int64_t caret = m_cursor.position();
    // Near an edge that is not the log's own, the window moves to have the caret in
    // its middle: it moves seldom, and what the reader reads next is in it.
    const std::int64_t margin = kMostCharacters / 4;
    if (caret < window.start || caret > window.end || (window.start > 0 && caret < window.start + margin)
        || (window.end < m_text.length() && caret > window.end - margin))
        moveTo(around(caret));
    if (!listening())
        return;
    if (moved) {
        QAccessibleTextCursorEvent event(m_view, offsetOf(caret));
        deliver(&event);
    }
    QAccessibleTextSelectionEvent event(m_view, offsetOf(m_cursor.selection().start),
                                        offsetOf(m_cursor.selection().end));
    deliver(&event);
}
