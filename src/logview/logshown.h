#pragma once

#include "logview/logstore.h"

#include <QString>

#include <algorithm>
#include <cstdint>

// The text of a log as a view shows it: the first lineCount() lines of a store, as
// shown (marks in place), joined by one '\n'. Positions count in this text. A
// position on the '\n' after a line belongs to that line.
class LogShown {
public:
    explicit LogShown(const LogStore &store) : m_store(store) {}

    // The lines on show; the store may hold more, not shown yet.
    void setLineCount(qsizetype count) { m_count = count; }
    qsizetype lineCount() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    std::int64_t length() const
    {
        return m_count < m_store.size() ? m_store.shownStart(m_count) - 1 : m_store.shownTotal();
    }
    std::int64_t clamped(std::int64_t position) const { return std::clamp<std::int64_t>(position, 0, length()); }

    std::int64_t lineStart(qsizetype line) const { return m_store.shownStart(line); }
    std::int64_t lineEnd(qsizetype line) const { return lineStart(line) + m_store.shownLength(line); }
    // The line that holds a position, clamped to the lines on show (0 when none).
    qsizetype lineOf(std::int64_t position) const
    {
        return std::clamp<qsizetype>(m_store.lineAtShown(position), 0, std::max<qsizetype>(0, m_count - 1));
    }
    // A line as it was added, and as it is shown.
    QString raw(qsizetype line) const { return m_store.at(line); }
    QString line(qsizetype line) const;

    // The text between two positions, clamped to the text.
    QString text(std::int64_t from, std::int64_t to) const;

private:
    const LogStore &m_store;
    qsizetype m_count = 0;
};
