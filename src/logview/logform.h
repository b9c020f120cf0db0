#pragma once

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
enum class LogForm { Text, Hex, HexDump };

// Where the received text of a receive line lies, in characters of the line as it
// was made, and the number of bytes the line says it stands for. Read off the line's
// shape alone ("Receive Data : ", text, " : ", digits, " Bytes"), without decoding
// the text: cheap enough for every line added.
struct LogDataPiece {
    qsizetype from = 0;
    qsizetype to = 0;
    qsizetype bytes = 0;
};
std::optional<LogDataPiece> LogDataPieceOf(QStringView line);

// The length of a line as `form` shows it: the text form's for lines that are no
// receive lines; from the count alone otherwise, so that it costs nothing to know.
qsizetype LogFormLength(LogForm form, QStringView line);

// The line as `form` shows it, or a null string when the form shows it as the text
// form does (the text form itself, or a line that is no receive line). The bytes
// are those the text stands for in `codePage`.
QString LogFormedLine(LogForm form, QStringView line, const CodePage &codePage);

// Where a column of a line shown in one form lies when the line is shown in another:
// in a fixed part at the same place, in the data at the same byte. `end`: the column
// ends a stretch, so a byte that the stretch ends inside of counts whole (its cell's
// end); otherwise the column starts one (its cell's start).
qsizetype LogFormColumn(QStringView line, LogForm from, LogForm to, qsizetype column, bool end,
                        const CodePage &codePage);
