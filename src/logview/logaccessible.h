#pragma once

#include "logview/logcursor.h"

#include <QString>

#include <cstdint>

class QAccessibleEvent;
class QObject;
class LogShown;

// Makes Qt's accessibility answer for every LogView with its text interface, so that
// a screen reader reads the log's lines as it reads a text box. Safe to call again.
void InstallLogViewAccessibility();

// Where the views' accessibility events go: to Qt's accessibility while it is on,
// or to `hear` while one is set (tests: the offscreen platform has none). Null
// gives them back to Qt.
void SetLogAccessibleListener(void (*hear)(QAccessibleEvent *event));

// The stretch of a log a screen reader is given: at most kMostCharacters of the
// shown text about the caret, whole lines where they fit, as a terminal gives its
// screen and not its history. The accessible text is this stretch alone, its
// offsets counted from the stretch's start; the caret and the selection are mapped
// into it. A log that fits is given whole.
//
// Every change a screen reader is told of is said in terms of the stretch, each
// event carrying at most kMostCharacters: lines added inside it, the stretch
// moving (the caret went near an edge of it, or the view changed its form), the
// log cleared. Nothing here ever builds more of the log than the stretch.
class LogReadWindow {
public:
    static constexpr std::int64_t kMostCharacters = 64 * 1024;

    LogReadWindow(QObject *view, const LogShown &text, const LogCursor &cursor)
        : m_view(view), m_text(text), m_cursor(cursor)
    {
    }

    // Where the stretch lies in the shown text.
    LogSpan span();

    // The text from `from` to its end was added; a stretch that reaches `from` takes
    // in what fits.
    void textAdded(std::int64_t from);
    // The whole text is about to go.
    void clearing();
    // The text is about to be shown otherwise (another form): what the stretch held,
    // for replaced(); empty while none listens.
    QString replacing();
    void replaced(const QString &before);
    // The selection changed, and the caret moved when `moved`.
    void cursorChanged(bool moved);

private:
    // The stretch about `position`, whole lines where they fit.
    LogSpan around(std::int64_t position) const;
    // Moves the stretch, telling what left it and what came in.
    void moveTo(LogSpan to);
    // Tells a listener that the text of `span` came in or left at `offset`.
    void tell(bool inserted, std::int64_t offset, LogSpan span) const;
    int offsetOf(std::int64_t position) const;

    QObject *const m_view;
    const LogShown &m_text;
    const LogCursor &m_cursor;
    LogSpan m_span;
};
