#pragma once

#include <QString>
#include <QStringView>

// How a log line is shown. A line is plain text, never markup. Characters that would
// hide a byte or break the line (control bytes, bytes the code page cannot show,
// line and paragraph separators, surrogates without a partner) are shown as visible
// marks, so one line stays one line and every byte can be seen. Control bytes show
// their ASCII names ("<CR>", "<FF>"), other bytes that are no text their value
// ("<xFF>"), separators and lone surrogates their code point ("<U+2029>").

// Walks a line as it is shown, one stretch at a time: a stretch of text shown as it
// came, or one mark. The stretches cover the shown text in order, without gap; a
// surrogate pair never straddles two of them.
//
//     for (LogRuns runs(line); runs.next();)
//         draw(runs.text(), runs.isMark());
class LogRuns {
public:
    explicit LogRuns(QStringView line) : m_line(line) {}

    // Moves to the next stretch; false when there is none.
    bool next();
    // The stretch as shown: a view of the line, or the mark.
    QStringView text() const { return m_mark.isNull() ? m_line.sliced(m_start, m_end - m_start) : QStringView(m_mark); }
    bool isMark() const { return !m_mark.isNull(); }

private:
    QStringView m_line;
    qsizetype m_start = 0; // the stretch's characters of the line: [m_start, m_end)
    qsizetype m_end = 0;
    QString m_mark;  // null for text
    QString m_ahead; // the mark that ended the text stretch before, if any
};

// The line as shown, marks in place.
QString LogShownText(QStringView line);

// The length of LogShownText(line), without building it.
qsizetype LogShownLength(QStringView line);
