#pragma once

#include "formats/byteclass.h"

#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QStringView>

#include <algorithm>
#include <array>
#include <functional>

class QPainter;

// The font a log is drawn in, and what is measured of it: the line height, the
// advance of every character, the glyphs of Latin-1, and the widest line measured.
//
// A row is as tall as the pixels its glyphs set, as Qt draws them: hinting moves a
// small font's glyphs by whole pixels, so the font's rounded metrics fall short (at
// 11 px DejaVu Sans sets pixels three rows below the baseline, and its height and
// ascent rounded up leave two). The row reaches from the highest to the lowest
// pixel set by the font's glyphs for every Latin-1 character (the view draws those
// itself), for the letters of Latin Extended-A, Greek, Cyrillic and Arabic, the low
// lines (_ ‗ and the combining one) and a sample of Hangul; by every character from
// a fallback font once it has been measured (the first time a line holding it is
// added or shown: loading a fallback font up front costs a megabyte for nothing
// until such a character comes); and at least the font's own ascent and descent,
// each rounded up. A view cuts what reaches beyond that (stacked accents, glyphs of
// the font's own outside the letters above) at its row's edges however the row is
// painted, so a row painted alone looks as it does in a full repaint.
//
// Without kerning and shaping every character has one advance of its own, so the x
// of any column is a sum, a long line can be drawn from its first visible
// character, and what is drawn and what a click hits always agree. Without
// antialiasing, as the bitmap font the window was designed with would be: blending
// antialiased glyphs is half the cost of painting a view of new lines, which a
// flood asks for at every frame.
class LogFont {
public:
    explicit LogFont(const QFont &font) { setFont(font); }

    // Takes the widget's font; forgets what was measured with the one before.
    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }
    const QRawFont &rawFont() const { return m_rawFont; }
    // Both are measured when first asked for, and may grow when a character from a
    // fallback font is first measured.
    int lineHeight() const
    {
        measureRows();
        return std::max(1, m_ascent + m_descent);
    }
    int ascent() const
    {
        measureRows();
        return m_ascent;
    }

    // The advance of the character at `i` of `text`. A surrogate pair's whole width
    // is at its high half and its low half has none.
    qreal advance(QStringView text, qsizetype i) const
    {
        const char16_t u = text[i].unicode();
        if (ByteClass::isPrintableAscii(u)) // measured up front
            return m_latin1Advance[u];
        return measure(text, i);
    }
    qreal width(QStringView text) const;
    // The width of a line as it is shown, marks in place, without building it.
    qreal shownWidth(QStringView line) const;
    // The font's glyph for a Latin-1 character, or 0 when it has none.
    quint32 glyph(QChar c) const;

    // The widest line shown: lines are measured as they are added.
    void measureLine(QStringView line) { m_widest = std::max(m_widest, shownWidth(line)); }
    void forgetLines() { m_widest = 0; }
    qreal widest() const { return m_widest; }

private:
    qreal measure(QStringView text, qsizetype i) const;
    // Sets the row's height and baseline from what the font's own glyphs ink, once
    // a font: a view's first font is often replaced before it shows a line.
    void measureRows() const;
    // Grows the rows to cover what `draw` inks, drawing at a baseline point.
    void coverInk(const std::function<void(QPainter &, QPointF at)> &draw) const;

    QFont m_font;
    QRawFont m_rawFont;
    mutable bool m_rowsMeasured = false;
    mutable int m_em = 1; // the font's height, rounded up
    mutable int m_ascent = 0;
    mutable int m_descent = 1;
    qreal m_widest = 0;
    mutable std::array<qreal, 256> m_latin1Advance{}; // < 0: not measured yet
    mutable QHash<char32_t, qreal> m_otherAdvance;
    static constexpr quint32 kUnknownGlyph = 0xFFFFFFFF;
    mutable std::array<quint32, 256> m_latin1Glyph{};
};
