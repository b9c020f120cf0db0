#pragma once

#include "formats/sendformat.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

class CodePage;

// A send line holds at most this many UTF-16 units, and stands for at most half as
// many bytes: then every text a line accepts converts whole to the other format
// and back (n bytes are 2n digits; 2n digits are at most n characters).
inline constexpr qsizetype kSendLineMaxLength = 65536;
inline constexpr qsizetype kSendLineMaxBytes = kSendLineMaxLength / 2;

// Length, in UTF-16 units, of the longest beginning of `text` that a send line in
// `format` keeps: in sfHex up to the first byte that is not a hex digit or a blank;
// in sfAscii up to kSendLineMaxBytes bytes, never splitting a character.
qsizetype AcceptedSendTextLength(QStringView text, SendFormat format, const CodePage &cp);

// The text written in `to` that stands for the same bytes as `text` written in `from`.
QString ConvertSendText(const QString &text, SendFormat from, SendFormat to, const CodePage &cp);

// The bytes a send line's text stands for in `format`: what goes on the wire.
QByteArray SendTextToBytes(QStringView text, SendFormat format, const CodePage &cp);

// What ends every send of a line written in sfAscii, for devices that read commands
// line by line. In the order the command line names them ("none|cr|lf|crlf").
enum class LineEnding { None, Cr, Lf, CrLf };

// `text` with the ending added, as a text that stands for the bytes it adds (a
// control byte is its escape, which the logs show by its name, "<CR>"): what one
// send of a line writes and logs. An empty text stays empty, since it sends nothing;
// a text in sfHex stays as it is, since it stands for exactly the bytes typed.
QString WithLineEnding(const QString &text, SendFormat format, LineEnding ending, const CodePage &cp);

// Removes, at both ends, every character that stands for a byte of code 0x20 or lower.
QString TrimSendText(const QString &text);
