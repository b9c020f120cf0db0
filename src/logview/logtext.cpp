#include "logview/logtext.h"

#include "formats/codepage.h"

#include <array>

namespace {

// The marks of the byte values: control bytes by their ASCII names, other bytes that
// are no text by their value after an x, all inside angle brackets. The x keeps
// byte FF apart from the form feed <FF>. Plain ASCII, so every font has the glyphs;
// the view draws marks in a colour of their own to tell them from the same
// characters received as text. Made once: logs are full of CR and LF.
const QString &byteMark(int byte)
{
    static const std::array<QString, 256> marks = [] {
        static constexpr const char *controlNames[] = {
            "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
            "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
            "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
        };
        std::array<QString, 256> made;
        for (int b = 0; b < 256; ++b) {
            if (b < 0x20)
                made[size_t(b)] = QStringLiteral("<%1>").arg(QLatin1String(controlNames[b]));
            else if (b == 0x7F)
                made[size_t(b)] = QStringLiteral("<DEL>");
            else
                made[size_t(b)] = QStringLiteral("<x%1>").arg(QString::number(b, 16).toUpper());
        }
        return made;
    }();
    return marks[size_t(byte)];
}

// Printable ASCII, nearly every character of a log, never needs a mark.
bool plainAscii(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

} // namespace

QString LogMarkAt(QStringView line, qsizetype i)
{
    const QChar c = line[i];
    if (plainAscii(c))
        return {};
    // A low surrogate that completes a pair is half of a character, not an escaped
    // byte, even where its value falls among the escapes.
    const bool pairedLow = c.isLowSurrogate() && i > 0 && line[i - 1].isHighSurrogate();
    const int escaped = pairedLow ? -1 : CodePage::escapedByte(c);
    if (escaped >= 0)
        return byteMark(escaped);
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
        return byteMark(c.unicode());
    const bool pairedHigh = c.isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate();
    const auto category = c.category();
    if (category == QChar::Separator_Line || category == QChar::Separator_Paragraph
        || category == QChar::Other_Control || (c.isSurrogate() && !pairedHigh && !pairedLow))
        return QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return {};
}

QString LogShownText(QStringView line, QList<LogRun> *runs)
{
    if (runs)
        runs->clear();
    QString shown;
    shown.reserve(line.size());
    qsizetype runStart = 0;
    auto closeTextRun = [&] {
        if (runs && shown.size() > runStart)
            runs->append({runStart, shown.size() - runStart, false});
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        const QString mark = LogMarkAt(line, i);
        if (mark.isNull()) {
            shown.append(c);
            continue;
        }
        closeTextRun();
        if (runs)
            runs->append({shown.size(), mark.size(), true});
        shown.append(mark);
        runStart = shown.size();
    }
    closeTextRun();
    return shown;
}

qsizetype LogShownLength(QStringView line)
{
    qsizetype length = 0;
    for (qsizetype i = 0; i < line.size(); ++i)
        length += plainAscii(line[i]) ? 1 : qMax<qsizetype>(1, LogMarkAt(line, i).size());
    return length;
}
