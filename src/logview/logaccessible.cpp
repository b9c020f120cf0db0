#include "logview/logaccessible.h"

#include "logview/logtext.h"
#include "logview/logview.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

int clampToInt(std::int64_t value)
{
    return int(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

} // namespace

// The log as a screen reader sees it: a read-only, multi-line text box whose text
// is every line, joined by '\n'. Offsets are those of the view's shown text; a log
// past 2^31 characters is read up to there.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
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
        if (selectionIndex != 0 || !view()->hasSelection())
            return;
        *startOffset = clampToInt(std::min(view()->m_anchor, view()->m_position));
        *endOffset = clampToInt(std::max(view()->m_anchor, view()->m_position));
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            view()->setSelection(view()->m_position, view()->m_position);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            view()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return clampToInt(view()->m_position); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }

    int characterCount() const override { return clampToInt(view()->textLength()); }
    QString text(int startOffset, int endOffset) const override
    {
        return view()->shownText(startOffset, endOffset);
    }
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }

    // The base class answers these by building the whole text; a log of a million
    // lines needs them answered from the line that holds the offset.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        std::int64_t start = 0, end = 0;
        unitAt(offset, boundary, &start, &end);
        return answer(start, end, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                             int *endOffset) const override
    {
        std::int64_t start = 0, end = 0;
        unitAt(offset, boundary, &start, &end);
        if (start == 0 || boundary == QAccessible::NoBoundary)
            return answer(0, 0, startOffset, endOffset);
        unitAt(start - 1, boundary, &start, &end);
        return answer(start, end, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                            int *endOffset) const override
    {
        std::int64_t start = 0, end = 0;
        unitAt(offset, boundary, &start, &end);
        if (end >= view()->textLength() || boundary == QAccessible::NoBoundary)
            return answer(end, end, startOffset, endOffset);
        unitAt(end, boundary, &start, &end);
        return answer(start, end, startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        const LogView *v = view();
        if (v->lineCount() == 0)
            return {};
        const qsizetype line = v->lineOf(offset);
        const QString shown = LogShownText(v->m_store.at(line));
        const qsizetype column = std::clamp<std::int64_t>(offset - v->lineStart(line), 0, shown.size());
        const QPoint at = v->pointOf(offset);
        const qreal width = column < shown.size() ? v->advance(shown, column) : v->m_latin1Advance[' '];
        const QRect cell(at, QSize(std::max(1, int(std::ceil(width))), v->m_lineHeight));
        return QRect(v->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return clampToInt(view()->positionAt(local));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        view()->ensureVisible(endIndex);
        view()->ensureVisible(startIndex);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        // One look for all the text: no attributes worth reporting.
        std::int64_t start = 0, end = 0;
        unitAt(offset, QAccessible::LineBoundary, &start, &end);
        *startOffset = clampToInt(start);
        *endOffset = clampToInt(end);
        return {};
    }

private:
    LogView *view() const { return static_cast<LogView *>(widget()); }

    QString answer(std::int64_t start, std::int64_t end, int *startOffset, int *endOffset) const
    {
        *startOffset = clampToInt(start);
        *endOffset = clampToInt(end);
        return view()->shownText(start, end);
    }

    // The unit of text that holds `offset`. A line counts with the '\n' after it;
    // words and sentences are looked for within the line.
    void unitAt(std::int64_t offset, QAccessible::TextBoundaryType boundary, std::int64_t *start,
                std::int64_t *end) const
    {
        const LogView *v = view();
        const std::int64_t length = v->textLength();
        offset = std::clamp<std::int64_t>(offset, 0, length);
        if (boundary == QAccessible::NoBoundary || v->lineCount() == 0) {
            *start = 0;
            *end = length;
            return;
        }
        const qsizetype line = v->lineOf(offset);
        const std::int64_t lineStart = v->lineStart(line);
        const std::int64_t lineEnd = v->lineEnd(line);
        const std::int64_t withBreak = line + 1 < v->lineCount() ? lineEnd + 1 : lineEnd;
        switch (boundary) {
        case QAccessible::CharBoundary:
            *start = offset;
            *end = std::min(offset + 1, length);
            if (offset < lineEnd) {
                const QString shown = LogShownText(v->m_store.at(line));
                const qsizetype column = offset - lineStart;
                if (shown[column].isHighSurrogate() && column + 1 < shown.size())
                    *end = offset + 2;
            }
            return;
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
            *start = lineStart;
            *end = withBreak;
            return;
        case QAccessible::WordBoundary:
        case QAccessible::SentenceBoundary: {
            if (offset >= lineEnd) {
                *start = lineEnd;
                *end = withBreak;
                return;
            }
            const QString shown = LogShownText(v->m_store.at(line));
            QTextBoundaryFinder finder(boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                             : QTextBoundaryFinder::Sentence,
                                       shown);
            finder.setPosition(int(offset - lineStart));
            const qsizetype column = offset - lineStart;
            qsizetype from = finder.isAtBoundary() ? column : finder.toPreviousBoundary();
            finder.setPosition(int(column));
            qsizetype to = finder.toNextBoundary();
            *start = lineStart + std::max<qsizetype>(0, from);
            *end = lineStart + (to < 0 ? shown.size() : to);
            return;
        }
        case QAccessible::NoBoundary:
            break;
        }
        *start = 0;
        *end = length;
    }
};

namespace {

QAccessibleInterface *logViewAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView *>(object));
    return nullptr;
}

} // namespace

void InstallLogViewAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(logViewAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

