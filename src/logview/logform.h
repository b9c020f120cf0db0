#pragma once

#include "formats/loglines.h"

#include <QString>
#include <QStringView>

#include <optional>

class CodePage;

// How a receive log shows the received data of its receive lines. Text is the line
// as it was made (marks in place); Hex shows the data piece as the bytes' uppercase
// pairs, blank between ("01 03 00 0A"); HexDump the same pairs, two blanks, then
// one character a byte, printable ASCII as itself and a dot for the rest ("01 41  .A").
// Only the data piece changes: the fixed parts of a receive line, and every line that
// is no receive line (a status line), are shown as the text form shows them.
//
// A line is a LogRecord: a receive line knows where its data sits and its bytes, so
// that no form reads them off its text. A line that is known only by its text (a
// file's, a test's) is read off its shape by LogRecordOfText.
enum class LogForm { Text, Hex, HexDump };

// The length of a line as `form` shows it: from the count alone for the data of a
// receive line, so that it costs nothing to know.
qsizetype LogFormLength(LogForm form, const LogRecord &line);

// The line as `form` shows it, or a null string when the form shows it as the text
// form does (the text form itself, or a line that is no receive line).
QString LogFormedLine(LogForm form, const LogRecord &line);

// Where a column of a line shown in one form lies when the line is shown in another:
// in a fixed part at the same place, in the data at the same byte. `end`: the column
// ends a stretch, so a byte that the stretch ends inside of counts whole (its cell's
// end); otherwise the column starts one (its cell's start). `codePage`: the one the
// line's text was made in, which says how many bytes each character stands for.
qsizetype LogFormColumn(const LogRecord &line, LogForm from, LogForm to, qsizetype column, bool end,
                        const CodePage &codePage);

// ---- lines known only by their text ----

// Where the received text of a receive line lies, in characters of the line as it
// was made, and the number of bytes the line says it stands for. Read off the line's
// shape alone ("Receive Data : ", text, " : ", digits, " Bytes"), without decoding
// the text.
struct LogDataPiece {
    qsizetype from = 0;
    qsizetype to = 0;
    qsizetype bytes = 0;
};
std::optional<LogDataPiece> LogDataPieceOf(QStringView line);

// The record of a line known only by its text: a receive line when it has the shape
// of one and its text stands for exactly the bytes it counts in `codePage`;
// otherwise a line without data.
LogRecord LogRecordOfText(QStringView line, const CodePage &codePage);

// The forms of such a line, as above; the count is read in the system code page.
qsizetype LogFormLength(LogForm form, QStringView line);
QString LogFormedLine(LogForm form, QStringView line, const CodePage &codePage);
qsizetype LogFormColumn(QStringView line, LogForm from, LogForm to, qsizetype column, bool end,
                        const CodePage &codePage);
