#pragma once

#include "formats/byteclass.h"

#include <QString>
#include <QStringView>

// How a log line is shown. A line is plain text, never markup. Characters that would
// hide a byte or break the line (control bytes, bytes the code page cannot show,
// line and paragraph separators, surrogates without a partner) are shown as visible
// marks, so one line stays one line and every byte can be seen. Control bytes show
// their ASCII names ("<CR>", "<FF>"), other bytes that are no text their value
// ("<xFF>"), separators and lone surrogates their code point ("<U+2029>").

// The mark shown for the character at `i` of `line`, or a null string when it is
// shown as itself.
QString LogMarkAt(QStringView line, qsizetype i);

// Walks a line as it is shown: calls `run(text, isMark)` for each stretch in order,
// text shown as it came or one mark, for as long as it returns true. The stretches
// cover the shown text without gap; a surrogate pair never straddles two of them.
template <class Run>
void LogForEachRun(QStringView line, Run &&run)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Printable ASCII, nearly every character of a log, never needs a mark.
        if (ByteClass::isPrintableAscii(line[i].unicode()))
            continue;
        const QString mark = LogMarkAt(line, i);
        if (mark.isNull())
            continue;
        if (i > start && !run(line.sliced(start, i - start), false))
            return;
        if (!run(QStringView(mark), true))
            return;
        start = i + 1;
    }
    if (line.size() > start)
        run(line.sliced(start), false);
}

// The line as shown, marks in place.
QString LogShownText(QStringView line);

// The length of LogShownText(line), without building it.
qsizetype LogShownLength(QStringView line);
