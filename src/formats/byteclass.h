#pragma once

// Classes of byte values, and of the characters with the same code. Each class has
// one meaning; they overlap but are not interchangeable.
namespace ByteClass {

// Printable ASCII, 0x20-0x7E: the same byte in every code page we accept (CodePage
// refuses any other), a glyph in every font, and shown by a log as itself. Nearly
// every byte of a log, hence the fast paths that test it first.
constexpr bool isPrintableAscii(char32_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

// An ASCII control, C0 (0x00-0x1F) or DEL (0x7F): a control in every ASCII-compatible
// code page and never part of a longer character there, so the code page escapes
// it alone without asking iconv, and received text holds it only as an escape.
// Logs name these ("<CR>", "<DEL>").
constexpr bool isAsciiControl(char32_t c)
{
    return c < 0x20 || c == 0x7F;
}

// A C1 control, U+0080-U+009F. A character, not a byte: as bytes, 0x80-0x9F are parts
// of characters in many code pages.
constexpr bool isC1Control(char32_t c)
{
    return c >= 0x80 && c <= 0x9F;
}

// Any control character (C0, DEL or C1, Unicode's Cc): decoded text never holds one
// as itself, it holds the escapes of its bytes.
constexpr bool isControl(char32_t c)
{
    return isAsciiControl(c) || isC1Control(c);
}

} // namespace ByteClass
