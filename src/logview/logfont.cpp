#include "logview/logfont.h"

#include "logview/logtext.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QVarLengthArray>

#include <cmath>
#include <utility>

namespace {

// What a row makes room for beyond Latin-1: the letters of the scripts a device's
// text is most often in besides Latin, and the low lines that sit lowest of all.
QString rowSample()
{
    QString sample = QStringLiteral(u"\u2017\u0332가각값뷁훑읊똠힣");
    for (const auto &[from, to] : {std::pair<char16_t, char16_t>{0x100, 0x17F}, // Latin Extended-A
                                  {0x386, 0x3CE},                               // Greek
                                  {0x400, 0x45F},                               // Cyrillic
                                  {0x621, 0x64A}}) {                            // Arabic
        for (char16_t c = from; c <= to; ++c) {
            if (QChar(c).isPrint())
                sample += QChar(c);
        }
    }
    return sample;
}

} // namespace

void LogFont::setFont(const QFont &font)
{
    m_font = font;
    m_font.setKerning(false);
    m_font.setStyleStrategy(
        QFont::StyleStrategy(m_font.styleStrategy() | QFont::PreferNoShaping | QFont::NoAntialias));
    const QFontMetricsF metrics(m_font);
    // Only printable ASCII up front: asking for a character the font lacks makes Qt
    // look for and load a fallback font, which costs memory for nothing until such a
    // character is really shown.
    m_latin1Advance.fill(-1);
    for (char16_t c = 0; c < 0x80; ++c) {
        if (ByteClass::isPrintableAscii(c))
            m_latin1Advance[c] = metrics.horizontalAdvance(QChar(c));
    }
    m_otherAdvance.clear();
    m_rawFont = QRawFont::fromFont(m_font);
    m_latin1Glyph.fill(kUnknownGlyph);
    m_widest = 0;
    m_rowsMeasured = false;
}

void LogFont::measureRows() const
{
    if (m_rowsMeasured)
        return;
    m_rowsMeasured = true;
    const QFontMetricsF metrics(m_font);
    m_em = std::max(1, int(std::ceil(metrics.height())));
    m_ascent = int(std::ceil(metrics.ascent()));
    m_descent = int(std::ceil(metrics.descent()));
    // The font's own glyphs, drawn as the view draws them. What the font lacks waits
    // until it is shown (measure).
    QVarLengthArray<quint32, 1024> glyphs;
    for (char16_t c = 0; c < 256; ++c) {
        if (const quint32 found = glyph(QChar(c)))
            glyphs.append(found);
    }
    static const QString sample = rowSample();
    for (const QChar c : sample) {
        quint32 found = 0;
        int count = 1;
        if (m_rawFont.glyphIndexesForChars(&c, 1, &found, &count) && count == 1 && found != 0)
            glyphs.append(found);
    }
    coverInk([&](QPainter &painter, QPointF at) {
        const QVarLengthArray<QPointF, 1024> positions(glyphs.size(), at);
        QGlyphRun run;
        run.setRawFont(m_rawFont);
        run.setRawData(glyphs.constData(), positions.constData(), int(glyphs.size()));
        painter.drawGlyphRun(QPointF(0, 0), run);
    });
}

void LogFont::coverInk(const std::function<void(QPainter &, QPointF)> &draw) const
{
    measureRows();
    // Everything drawn at one place: only the rows it sets matter. What reaches
    // beyond the room here is cut by the view anyway.
    const int baseline = 3 * m_em;
    QImage scratch(4 * m_em, 5 * m_em, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    {
        QPainter painter(&scratch);
        painter.setPen(Qt::white);
        painter.setFont(m_font);
        draw(painter, QPointF(m_em, baseline));
    }
    for (int y = 0; y < scratch.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(scratch.constScanLine(y));
        if (std::any_of(row, row + scratch.width(), [](QRgb pixel) { return pixel != 0; })) {
            m_ascent = std::max(m_ascent, baseline - y);
            m_descent = std::max(m_descent, y + 1 - baseline);
        }
    }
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
    char32_t key = c.unicode();
    QString glyph(c);
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        key = QChar::surrogateToUcs4(c, text[i + 1]);
        glyph.append(text[i + 1]);
    } else if (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) {
        return 0;
    }
    auto found = m_otherAdvance.constFind(key);
    if (found == m_otherAdvance.cend()) {
        found = m_otherAdvance.insert(key, QFontMetricsF(m_font).horizontalAdvance(glyph));
        // Drawn from a fallback font: the rows make room for it from now on.
        if (!m_rawFont.supportsCharacter(key))
            coverInk([&](QPainter &painter, QPointF at) { painter.drawText(at, glyph); });
    }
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
