/*
 * Measures text by adding up one advance per character, and looks up glyphs, keeping each result
 * until the font changes. Printable ASCII is measured in setFont; other characters are measured
 * when first asked for, inside const methods that fill mutable caches.
 */
#include "logview/logfont.h"

#include "logview/logtext.h"

#include <QFontMetricsF>

#include <cmath>

void LogFont::setFont(const QFont &font)
{
    m_font = font;
    // These settings come before the metrics and the raw font are taken, so that both describe the
    // font as it is drawn.
    m_font.setKerning(false);
    m_font.setStyleStrategy(
        QFont::StyleStrategy(m_font.styleStrategy() | QFont::PreferNoShaping | QFont::NoAntialias));
    const QFontMetricsF metrics(m_font);
    m_lineHeight = std::max(1, int(std::ceil(metrics.height())));
    m_ascent = int(std::ceil(metrics.ascent()));
    // Only printable ASCII up front: asking for a character the font lacks makes Qt
    // look for and load a fallback font, which costs memory for nothing until such a
    // character is really shown.
    m_latin1Advance.fill(-1);
    // advance() reads these entries without checking for -1, so every printable ASCII character
    // must be filled in here.
    for (char16_t c = 0; c < 0x80; ++c) {
        if (ByteClass::isPrintableAscii(c))
            m_latin1Advance[c] = metrics.horizontalAdvance(QChar(c));
    }
    m_otherAdvance.clear();
    m_rawFont = QRawFont::fromFont(m_font);
    m_latin1Glyph.fill(kUnknownGlyph);
    // Stays 0 until measureLine is called again for the lines.
    m_widest = 0;
}

qreal LogFont::measure(QStringView text, qsizetype i) const
{
    const QChar c = text[i];
    if (c.unicode() < 256) {
        qreal &known = m_latin1Advance[c.unicode()];
        if (known < 0)
            known = QFontMetricsF(m_font).horizontalAdvance(c);
        return known;
    }
    // A surrogate pair is stored under its one code point, a lone half under its own value.
    char32_t key = c.unicode();
    QString glyph(c);
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        key = QChar::surrogateToUcs4(c, text[i + 1]);
        glyph.append(text[i + 1]);
    } else if (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) {
        return 0;
    }
    auto found = m_otherAdvance.constFind(key);
    if (found == m_otherAdvance.cend())
        found = m_otherAdvance.insert(key, QFontMetricsF(m_font).horizontalAdvance(glyph));
    return *found;
}

qreal LogFont::width(QStringView text) const
{
    qreal width = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        width += advance(text, i);
    return width;
}

qreal LogFont::shownWidth(QStringView line) const
{
    qreal shown = 0;
    LogForEachRun(line, [&](QStringView text, bool) {
        shown += width(text);
        return true;
    });
    return shown;
}

// Only for characters below 256, the size of the table. A failed lookup is kept as 0 and not tried
// again.
quint32 LogFont::glyph(QChar c) const
{
    quint32 &known = m_latin1Glyph[c.unicode()];
    if (known == kUnknownGlyph) {
        int count = 1;
        if (!m_rawFont.glyphIndexesForChars(&c, 1, &known, &count) || count != 1)
            known = 0;
    }
    return known;
}
