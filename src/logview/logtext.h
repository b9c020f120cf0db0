#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// How a log line is shown. A line is plain text, never markup. Characters that would
// hide a byte or break the line (control bytes, bytes the code page cannot show,
// line and paragraph separators, surrogates without a partner) are shown as visible
// marks, so one line stays one line and every byte can be seen.

// A stretch of a shown line: either text as it came or one mark.
struct LogRun {
    qsizetype start = 0; // in the shown text
    qsizetype length = 0;
    bool mark = false;
    friend bool operator==(const LogRun &, const LogRun &) = default;
};

// The mark shown for the character at `i` of `line`, or a null string when it is
// shown as itself. Control bytes show their ASCII names ("<CR>", "<FF>"), other
// bytes that are no text their value ("<xFF>"), separators and lone surrogates their
// code point ("<U+2029>").
QString LogMarkAt(QStringView line, qsizetype i);

// The line as shown, marks in place; `runs`, when given, receives its stretches in
// order, covering the shown text without gap.
QString LogShownText(QStringView line, QList<LogRun> *runs = nullptr);

// The length of LogShownText(line), without building it.
qsizetype LogShownLength(QStringView line);
