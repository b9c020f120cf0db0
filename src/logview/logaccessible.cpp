/*
 * Lets a screen reader read and steer a LogView through Qt's accessible text interface, and tells
 * it when the log changes. Once installed, the factory near the end makes one adapter for a view;
 * the adapter keeps no text of its own but asks the view's shown text and cursor at every call,
 * and changes the selection through the view. The free functions at the end post the change
 * events, and build no text while accessibility is inactive. Their order matters: the clearing and
 * replacing calls read the old text, so they must come before the change, the added and replaced
 * calls after it.
 */
#include "logview/logaccessible.h"

#include "logview/logcursor.h"
#include "logview/logshown.h"
#include "logview/logview.h"

#include <QAccessibleWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Qt counts offsets in int: a log past 2^31 characters is read up to there.
int clampToInt(std::int64_t value)
{
    // Clamped while still 64 bits wide, since narrowing first could wrap: 3000000000 becomes
    // 2147483647, not a negative offset.
    return int(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

} // namespace

// The log as a screen reader sees it: a read-only, multi-line text box whose text
// is every line, joined by '\n'. Offsets are those of the view's shown text.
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
        // The view has one selection, index 0. Any other index, or no selection, leaves both
        // offsets at the 0 set above.
        if (selectionIndex != 0 || !cursor().hasSelection())
            return;
        *startOffset = clampToInt(cursor().selection().start);
        *endOffset = clampToInt(cursor().selection().end);
    }
    int selectionCount() const override { return cursor().hasSelection() ? 1 : 0; }
    // With room for only one selection, adding one replaces whatever was selected.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        // Both ends go to the caret, so the selection collapses and the caret stays where it is.
        if (selectionIndex == 0)
            view()->setSelection(cursor().position(), cursor().position());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            view()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return clampToInt(cursor().position()); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }

    int characterCount() const override { return clampToInt(shown().length()); }
    QString text(int startOffset, int endOffset) const override { return shown().text(startOffset, endOffset); }
    // Name, description and the like stay the widget's; declared here because the overload above
    // would otherwise hide it.
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }

    // The base class answers these by building the whole text; a log of a million
    // lines needs them answered from the line that holds the offset.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        return answer(unitAt(offset, boundary), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                             int *endOffset) const override
    {
        const LogSpan at = unitAt(offset, boundary);
        if (at.start == 0 || boundary == QAccessible::NoBoundary)
            return answer({0, 0}, startOffset, endOffset);
        // The character just before this unit belongs to the previous one. With lines "ab" and
        // "cd", offset 4 lies in line unit 3-5, so offset 2 is looked up and gives 0-3, "ab" with
        // its '\n'.
        return answer(unitAt(at.start - 1, boundary), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                            int *endOffset) const override
    {
        const LogSpan at = unitAt(offset, boundary);
        // After the last unit comes an empty span at its end, not the same unit again, so a reader
        // stepping forward can tell that it is done.
        if (at.end >= shown().length() || boundary == QAccessible::NoBoundary)
            return answer({at.end, at.end}, startOffset, endOffset);
        return answer(unitAt(at.end, boundary), startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        const LogView *v = view();
        if (shown().isEmpty())
            return {};
        const qsizetype line = shown().lineOf(offset);
        const QString text = shown().line(line);
        const qsizetype column = std::clamp<std::int64_t>(offset - shown().lineStart(line), 0, text.size());
        // The '\n' and the end of the text have no glyph, so they get the width of a blank; below,
        // the width is rounded up and kept to at least 1 pixel so that the rectangle is never
        // empty.
        const qreal width = column < text.size() ? v->m_font.advance(text, column) : v->m_font.width(u" ");
        const QRect cell(v->pointOf(offset), QSize(std::max(1, int(std::ceil(width))), v->m_font.lineHeight()));
        return QRect(v->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // Scrolled-out text has no place on the screen, so a point outside the viewport hits
        // nothing.
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return clampToInt(cursor().characterAt(view()->textPoint(local)));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // The start goes last: when the whole stretch does not fit, its beginning is what stays in
        // view.
        view()->ensureVisible(endIndex);
        view()->ensureVisible(startIndex);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        // One look for all the text: no attributes worth reporting.
        const LogSpan line = unitAt(offset, QAccessible::LineBoundary);
        *startOffset = clampToInt(line.start);
        *endOffset = clampToInt(line.end);
        return {};
    }

private:
    // The cast holds because the factory makes this object for a LogView only.
    LogView *view() const { return static_cast<LogView *>(widget()); }
    const LogShown &shown() const { return view()->m_shown; }
    const LogCursor &cursor() const { return view()->m_cursor; }

    // Spans stay 64-bit up to here; the text is cut with the full values and only the reported
    // offsets are narrowed.
    QString answer(LogSpan span, int *startOffset, int *endOffset) const
    {
        *startOffset = clampToInt(span.start);
        *endOffset = clampToInt(span.end);
        return shown().text(span.start, span.end);
    }

    // The unit of text that holds `offset`. A line counts with the '\n' after it;
    // words and sentences follow the view's rule (LogCursor).
    LogSpan unitAt(std::int64_t offset, QAccessible::TextBoundaryType boundary) const
    {
        const LogShown &text = shown();
        offset = text.clamped(offset);
        if (boundary == QAccessible::NoBoundary || text.isEmpty())
            return {0, text.length()};
        const qsizetype line = text.lineOf(offset);
        const std::int64_t lineEnd = text.lineEnd(line);
        switch (boundary) {
        case QAccessible::CharBoundary: {
            // A surrogate pair is one character.
            const std::int64_t end = std::min(offset + 1, text.length());
            // On the '\n' the unit is that one character; at the very end of the text it is empty.
            // Returning here also keeps the column below inside the line.
            if (offset >= lineEnd)
                return {offset, end};
            const QString shownLine = text.line(line);
            const qsizetype column = offset - text.lineStart(line);
            const bool pair = shownLine[column].isHighSurrogate() && column + 1 < shownLine.size();
            return {offset, pair ? offset + 2 : end};
        }
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
            // The last line has no '\n' after it, so its unit stops at the line's end: "ab" and
            // "cd" give 0-3 and 3-5.
            return {text.lineStart(line), line + 1 < text.lineCount() ? lineEnd + 1 : lineEnd};
        case QAccessible::WordBoundary:
            return cursor().wordAt(offset);
        case QAccessible::SentenceBoundary:
            return cursor().sentenceAt(offset);
        case QAccessible::NoBoundary:
            break;
        }
        return {0, text.length()};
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

// `from` is where the new text begins, so only the added part is copied and sent.
void LogAccessibleTextAdded(QObject *view, const LogShown &text, std::int64_t from)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextInsertEvent event(view, clampToInt(from), text.text(from, text.length()));
    QAccessible::updateAccessibility(&event);
}

void LogAccessibleTextClearing(QObject *view, const LogShown &text)
{
    if (!QAccessible::isActive() || text.isEmpty())
        return;
    QAccessibleTextRemoveEvent event(view, 0, text.text(0, text.length()));
    QAccessible::updateAccessibility(&event);
}

QString LogAccessibleTextReplacing(const LogShown &text)
{
    return QAccessible::isActive() ? text.text(0, text.length()) : QString();
}

void LogAccessibleTextReplaced(QObject *view, const QString &before, const LogShown &text)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextUpdateEvent event(view, 0, before, text.text(0, text.length()));
    QAccessible::updateAccessibility(&event);
}

void LogAccessibleCursorChanged(QObject *view, const LogCursor &cursor, bool moved)
{
    if (!QAccessible::isActive())
        return;
    if (moved) {
        QAccessibleTextCursorEvent event(view, clampToInt(cursor.position()));
        QAccessible::updateAccessibility(&event);
    }
    // Sent even when the caret has not moved, as the selection can change without it.
    QAccessibleTextSelectionEvent event(view, clampToInt(cursor.selection().start), clampToInt(cursor.selection().end));
    QAccessible::updateAccessibility(&event);
}
