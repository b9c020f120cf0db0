#pragma once

#include "logview/logstore.h"
#include "logview/logtext.h"

#include <QString>

#include <algorithm>
#include <cstdint>

// The text of a log as a view shows it: the first lineCount() lines of a store, as
// shown in its form (marks in place), joined by one '\n'. Positions count in this
// text. A position on the '\n' after a line belongs to that line. A copy keeps the
// lines and the form it had.
class LogShown {
public:
    explicit LogShown(const LogStore &store) : m_store(store) {}

    // The lines on show; the store may hold more, not shown yet.
    void setLineCount(qsizetype count) { m_count = count; }
    qsizetype lineCount() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    void setForm(LogForm form) { m_form = form; }
    LogForm form() const { return m_form; }

    std::int64_t length() const
    {
        return m_count < m_store.size() ? m_store.shownStart(m_count, m_form) - 1 : m_store.shownTotal(m_form);
    }
    std::int64_t clamped(std::int64_t position) const { return std::clamp<std::int64_t>(position, 0, length()); }

    std::int64_t lineStart(qsizetype line) const { return m_store.shownStart(line, m_form); }
    std::int64_t lineEnd(qsizetype line) const { return lineStart(line) + m_store.shownLength(line, m_form); }
    // The line that holds a position, clamped to the lines on show (0 when none).
    qsizetype lineOf(std::int64_t position) const
    {
        return std::clamp<qsizetype>(m_store.lineAtShown(position, m_form), 0, std::max<qsizetype>(0, m_count - 1));
    }
    // A line as it was added, and as it is shown.
    LogRecord raw(qsizetype line) const { return m_store.line(line); }
    QString line(qsizetype line) const;
    std::int64_t time(qsizetype line) const { return m_store.time(line); }
    // How a form other than text shows the line (LogFormedLine): a null string when
    // the line is shown as the text form shows it.
    QString formed(const LogRecord &raw) const { return LogFormedLine(m_form, raw); }
    // Calls `run(text, isMark)` for the stretches of a line as shown, as
    // LogForEachRun does for the text form; a formed line is one stretch of text.
    template <class Run>
    void forEachRun(const LogRecord &raw, Run &&run) const
    {
        const QString shown = formed(raw);
        if (shown.isNull())
            LogForEachRun(raw.text, run);
        else
            run(QStringView(shown), false);
    }

    // The text between two positions, clamped to the text.
    QString text(std::int64_t from, std::int64_t to) const;

private:
    const LogStore &m_store;
    qsizetype m_count = 0;
    LogForm m_form = LogForm::Text;
};
