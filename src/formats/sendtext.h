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

// Removes, at both ends, every character that stands for a byte of code 0x20 or lower.
QString TrimSendText(const QString &text);
