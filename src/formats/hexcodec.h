#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Hexadecimal text <-> bytes. Both work on bytes, not characters, and never fail.

// Pairs the hexadecimal digits of `text` (either case) into bytes, skipping every
// other byte; a lone last digit is the high half of its byte ("414" -> 41 40).
// The result grows as needed: no text is too long.
QByteArray HexTextToBytes(QByteArrayView text);

// Two upper-case digits per byte, no separators ("%02X" each).
QByteArray BytesToHexText(QByteArrayView bytes);

// The same pairs with one blank between them ("41 42 0D"), as a hexadecimal send line
// reads them back and as people write bytes.
QByteArray BytesToSpacedHexText(QByteArrayView bytes);
