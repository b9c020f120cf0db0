#include "logview/logtext.h"

#include "formats/codepage.h"

#include <array>

namespace {

// The marks of the byte values: ASCII controls by their names, other bytes that are
// no text by their value after an x, all inside angle brackets. The x keeps byte FF
// apart from the form feed <FF>. Plain ASCII, so every font has the glyphs; the
// view draws marks in a colour of their own to tell them from the same characters
// received as text. Made once: logs are full of CR and LF.
const QString &byteMark(int byte)
{
    static const std::array<QString, 256> marks = [] {
        static constexpr const char *c0Names[] = {
            "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
            "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
            "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
        };
        std::array<QString, 256> made;
        for (int b = 0; b < 256; ++b) {
            if (!ByteClass::isAsciiControl(char32_t(b)))
                made[size_t(b)] = QStringLiteral("<x%1>").arg(QString::number(b, 16).toUpper());
            else if (b == 0x7F)
                made[size_t(b)] = QStringLiteral("<DEL>");
            else
                made[size_t(b)] = QStringLiteral("<%1>").arg(QLatin1String(c0Names[b]));
        }
        return made;
    }();
    return marks[size_t(byte)];
}

} // namespace

QString LogMarkAt(QStringView line, qsizetype i)
{
    const QChar c = line[i];
    if (ByteClass::isPrintableAscii(c.unicode()))
        return {};
    // A low surrogate that completes a pair is half of a character, not an escaped
    // byte, even where its value falls among the escapes.
    const bool pairedLow = c.isLowSurrogate() && i > 0 && line[i - 1].isHighSurrogate();
    const int escaped = pairedLow ? -1 : CodePage::escapedByte(c);
    if (escaped >= 0)
        return byteMark(escaped);
    if (ByteClass::isAsciiControl(c.unicode()))
        return byteMark(c.unicode());
    const bool pairedHigh = c.isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate();
    const auto category = c.category();
    if (category == QChar::Separator_Line || category == QChar::Separator_Paragraph
        || category == QChar::Other_Control || (c.isSurrogate() && !pairedHigh && !pairedLow))
        return QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return {};
}

QString LogShownText(QStringView line)
{
    QString shown;
    shown.reserve(line.size());
    LogForEachRun(line, [&](QStringView text, bool) {
        shown.append(text);
        return true;
    });
    return shown;
}

qsizetype LogShownLength(QStringView line)
{
    qsizetype length = 0;
    LogForEachRun(line, [&](QStringView text, bool) {
        length += text.size();
        return true;
    });
    return length;
}
