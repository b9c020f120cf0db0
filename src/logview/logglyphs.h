#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRawFont>
#include <QRegion>

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

class QPainter;

// The log font's glyphs kept as the pixels Qt's raster engine sets for them, and
// set straight into the image a view is painted on.
//
// A flood shows a view of new rows at every frame, hundreds of glyphs, and Qt pays
// for each a look-up in its glyph cache and a general blit, several times what
// setting its few pixels costs. The font is drawn without antialiasing, so a glyph
// is a set of pixels in the pen's colour: what Qt draws for a glyph at a position
// is learnt once, by letting Qt draw it (at each fraction of a pixel the positions
// bring), and repeated from then on. Whatever this cannot repeat exactly (an
// antialiased glyph, a colour that is not opaque, a painter that scales or paints
// on anything but a plain 32-bit image) is left to Qt.
class LogGlyphs {
public:
    // Forgets every glyph learnt: the font changed.
    void setFont(const QRawFont &font);

    // Where a painter's glyphs can be set directly: its image, the offset from the
    // painter's coordinates to the image's pixels, and the part of the image that
    // may be painted (`painted`, in the painter's coordinates, within the painter's
    // own clip). Without an image, Qt must draw.
    struct Surface {
        QImage *image = nullptr;
        QPoint offset;
        QRegion clip; // in image pixels
    };
    static Surface surfaceOf(QPainter &painter, const QRegion &painted);

    // Sets the glyphs at their positions (baseline, the painter's coordinates) in
    // `colour`, in order, as Qt's drawGlyphRun would. False, with nothing drawn, when
    // they must be left to Qt.
    bool draw(const Surface &surface, const quint32 *glyphs, const QPointF *positions, qsizetype count,
              const QColor &colour);

private:
    // The pixels of one glyph at one fraction of a pixel, as runs along its rows,
    // from the whole pixel left of its position and its baseline.
    struct Run {
        std::int16_t dy, dx, length;
        friend bool operator==(const Run &, const Run &) = default;
    };
    struct Mask {
        std::uint32_t first = 0, count = 0; // in m_runs
        QRect box;                          // of all its pixels, from the same origin
        bool plain = true;                  // every pixel fully set or not at all
        // Its pixels as offsets in an image of m_stride pixels a row, from the same
        // origin: a glyph wholly inside the area painted is set pixel by pixel
        // without a check.
        std::vector<std::int32_t> pixels;
    };
    const Mask &mask(quint32 glyph, int fraction);
    const Mask &shapeOf(quint32 glyph, int fraction);
    Mask learn(quint32 glyph, int fraction);
    void placePixels(Mask &mask) const;

    QRawFont m_font;
    std::deque<Mask> m_shapes; // where they stay
    std::unordered_map<std::uint64_t, const Mask *> m_masks; // by glyph and fraction
    struct Recent {
        std::uint64_t key = 0;
        const Mask *mask = nullptr;
    };
    std::array<Recent, 256> m_recent{};
    std::vector<Run> m_runs;
    qsizetype m_stride = 0; // pixels a row of the image the pixel offsets are for
};
