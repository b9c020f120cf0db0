#pragma once

#include "logview/logform.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// The lines of a log, kept compactly enough for millions of them: the text sits in
// large shared pages, one byte a character for lines of Latin-1 text and escaped
// control bytes (received text, CR and LF included) and two otherwise, with 16
// bytes of index a line and 8 for its time. A line is appended in constant time,
// whatever the number before it.
//
// It also knows each line's place in the shown text (marks in place, lines joined
// by one '\n'), so that a position in the whole log maps to a line and back
// without building the text. The same in the other forms a receive log can be shown
// in (logform.h), at no cost per line: those places are kept for every
// kFormStride-th line, and a line between is found from the one kept before it.
class LogStore {
public:
    LogStore();
    ~LogStore();
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    // `time`: when the line's event happened, in ms since the epoch (UTC).
    void append(QStringView line, std::int64_t time = 0);
    void clear();

    qsizetype size() const { return qsizetype(m_index.size()); }
    bool isEmpty() const { return m_index.empty(); }
    // The line as it was appended.
    QString at(qsizetype line) const;
    std::int64_t time(qsizetype line) const { return m_index[size_t(line)].time; }

    // Where the line's shown text starts in the whole shown text, and its length.
    std::int64_t shownStart(qsizetype line, LogForm form = LogForm::Text) const;
    std::int64_t shownLength(qsizetype line, LogForm form = LogForm::Text) const;
    // The length of the whole shown text, the '\n' between lines included.
    std::int64_t shownTotal(LogForm form = LogForm::Text) const;
    // The line that holds a position of the shown text; a position on the '\n'
    // after a line belongs to that line. Clamped to the first and last line.
    qsizetype lineAtShown(std::int64_t position, LogForm form = LogForm::Text) const;
    // A line with the most characters as a form other than text shows it (-1 when
    // empty); the text form's widest line is measured as lines are added.
    qsizetype longestLine(LogForm form) const;

    // The time of the last line added at or before `time` (lines are added in the
    // order they happened), if any.
    std::optional<std::int64_t> lastTimeAtOrBefore(std::int64_t time) const;

    static constexpr qsizetype kFormStride = 256;

private:
    struct Page {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    struct Entry {
        std::uint32_t page;
        std::uint32_t offset; // top bit: the text is UTF-16
        std::int64_t shownStart;
        std::int64_t time;
    };
    static constexpr std::uint32_t kWide = 0x8000'0000u;

    char *room(std::size_t bytes, std::uint32_t *page, std::uint32_t *offset);

    std::vector<Page> m_pages;
    // A deque grows without moving what it holds: no pause that grows with the log.
    std::deque<Entry> m_index;
    std::int64_t m_shownTotal = 0;

    // The forms other than text, in the order of LogForm after Text.
    struct FormIndex {
        std::vector<std::int64_t> starts; // of lines 0, kFormStride, 2 * kFormStride, ...
        std::int64_t total = 0;
        qsizetype longest = -1;
        qsizetype longestLength = -1;
    };
    static constexpr int kOtherForms = 2;
    FormIndex m_forms[kOtherForms];
    // The last line whose start in a form was worked out: a view asks for the lines
    // of its rows one after another.
    struct Known {
        LogForm form = LogForm::Text;
        qsizetype line = -1;
        std::int64_t start = 0;
    };
    mutable Known m_known;
};
