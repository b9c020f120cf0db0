#include "logview/logglyphs.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace {

// Qt's raster engine draws glyphs of this many pixels and more as outlines rather
// than from its glyph cache; such a font is left to Qt.
constexpr qreal kLargestCachedGlyph = 64;

// Positions are kept by Qt in 26.6 fixed point; a glyph's pixels depend on the
// fraction, its place on the whole part.
constexpr int kFractions = 64;

bool isWhole(qreal v)
{
    return v == std::floor(v);
}

} // namespace

void LogGlyphs::setFont(const QRawFont &font)
{
    m_font = font;
    m_masks.clear();
    m_shapes.clear();
    m_runs.clear();
    m_recent.fill({});
}

LogGlyphs::Surface LogGlyphs::surfaceOf(QPainter &painter, const QRegion &painted)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return {};
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return {};
    auto *image = static_cast<QImage *>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        return {};
    if (image->devicePixelRatio() != 1.0)
        return {};
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || !isWhole(transform.dx()) || !isWhole(transform.dy()))
        return {};
    if (painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return {};

    const QPoint offset(int(transform.dx()), int(transform.dy()));
    QRegion clip = painter.hasClipping() ? painted & painter.clipRegion() : painted;
    clip = clip.translated(offset) & image->rect();
    // What the engine itself is limited to: the part of the window being painted.
    if (const QRegion system = engine->systemClip(); !system.isEmpty())
        clip &= system;
    return {image, offset, clip};
}

bool LogGlyphs::draw(const Surface &surface, const quint32 *glyphs, const QPointF *positions, qsizetype count,
                     const QColor &colour)
{
    if (!surface.image || colour.alpha() != 255 || !m_font.isValid() || m_font.pixelSize() >= kLargestCachedGlyph)
        return false;

    // Every glyph is learnt before any is set: all of them are drawn here, or none.
    struct Placed {
        const Mask *mask;
        int x, y; // the whole pixel left of the position, and the baseline
    };
    QVarLengthArray<Placed, 256> placed(count);
    for (qsizetype i = 0; i < count; ++i) {
        // As Qt places it: the position on the image, in 26.6 fixed point, cut
        // towards zero.
        const qreal x = positions[i].x() + surface.offset.x();
        const qreal y = positions[i].y() + surface.offset.y();
        if (!isWhole(y))
            return false;
        const int fixed = int(x * kFractions);
        const Mask &found = mask(glyphs[i], fixed & (kFractions - 1));
        if (!found.plain)
            return false;
        placed[i] = {&found, fixed >> 6, int(y)};
    }

    const QRgb pixel = colour.rgba(); // opaque: the same premultiplied or not
    auto *image = reinterpret_cast<QRgb *>(surface.image->bits());
    const qsizetype stride = surface.image->bytesPerLine() / qsizetype(sizeof(QRgb));
    if (stride != m_stride) {
        m_stride = stride;
        for (Mask &shape : m_shapes)
            placePixels(shape);
    }
    const Run *runs = m_runs.data();
    for (const QRect &area : surface.clip) {
        for (const Placed &glyph : placed) {
            const QRect box = glyph.mask->box.translated(glyph.x, glyph.y);
            if (box.left() >= area.left() && box.right() <= area.right() && box.top() >= area.top()
                && box.bottom() <= area.bottom()) {
                QRgb *origin = image + qsizetype(glyph.y) * stride + glyph.x;
                for (const std::int32_t at : glyph.mask->pixels)
                    origin[at] = pixel;
                continue;
            }
            if (!area.intersects(box))
                continue;
            for (std::uint32_t r = glyph.mask->first; r < glyph.mask->first + glyph.mask->count; ++r) {
                const int y = glyph.y + runs[r].dy;
                if (y < area.top() || y > area.bottom())
                    continue;
                const int from = std::max(glyph.x + runs[r].dx, area.left());
                const int to = std::min(glyph.x + runs[r].dx + runs[r].length, area.right() + 1);
                if (from < to)
                    std::fill(image + qsizetype(y) * stride + from, image + qsizetype(y) * stride + to, pixel);
            }
        }
    }
    return true;
}

const LogGlyphs::Mask &LogGlyphs::mask(quint32 glyph, int fraction)
{
    const std::uint64_t key = (std::uint64_t(glyph) << 8) | std::uint64_t(fraction);
    // A log shows a few dozen characters over and over: most are found here.
    Recent &recent = m_recent[(glyph * 7 + std::uint32_t(fraction)) % m_recent.size()];
    if (recent.mask && recent.key == key)
        return *recent.mask;
    auto found = m_masks.find(key);
    if (found == m_masks.end())
        found = m_masks.emplace(key, &shapeOf(glyph, fraction)).first;
    recent = {key, found->second};
    return *found->second;
}

const LogGlyphs::Mask &LogGlyphs::shapeOf(quint32 glyph, int fraction)
{
    Mask learnt = learn(glyph, fraction);
    // Placements with the same pixels (most fractions of a glyph) share one shape.
    const auto sameRuns = [this, &learnt](const Mask &known) {
        return known.plain == learnt.plain && known.count == learnt.count
               && std::equal(m_runs.begin() + known.first, m_runs.begin() + known.first + known.count,
                             m_runs.begin() + learnt.first);
    };
    for (const Mask &known : m_shapes) {
        if (sameRuns(known)) {
            m_runs.resize(learnt.first);
            return known;
        }
    }
    placePixels(learnt);
    return m_shapes.emplace_back(std::move(learnt));
}

void LogGlyphs::placePixels(Mask &mask) const
{
    mask.pixels.clear();
    for (std::uint32_t r = mask.first; r < mask.first + mask.count; ++r) {
        for (int i = 0; i < m_runs[r].length; ++i)
            mask.pixels.push_back(std::int32_t(m_runs[r].dy * m_stride + m_runs[r].dx + i));
    }
}

LogGlyphs::Mask LogGlyphs::learn(quint32 glyph, int fraction)
{
    const QRectF bounds = m_font.boundingRect(glyph);
    // Room around what the outline says: hinting may move a bitmap glyph's pixels. A
    // pixel on the edge means the room was too small, and the glyph is drawn again.
    for (int room = 4;; room *= 2) {
        const QPoint origin(room - int(std::floor(bounds.left())), room - int(std::floor(bounds.top())));
        QImage scratch(int(std::ceil(bounds.width())) + 2 * room + 1, int(std::ceil(bounds.height())) + 2 * room + 1,
                       QImage::Format_ARGB32_Premultiplied);
        scratch.fill(Qt::transparent);
        {
            QPainter painter(&scratch);
            painter.setPen(Qt::white);
            const QPointF at(origin.x() + qreal(fraction) / kFractions, origin.y());
            QGlyphRun run;
            run.setRawFont(m_font);
            run.setRawData(&glyph, &at, 1);
            painter.drawGlyphRun(QPointF(0, 0), run);
        }

        Mask mask;
        mask.first = std::uint32_t(m_runs.size());
        bool onEdge = false;
        for (int y = 0; y < scratch.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(scratch.constScanLine(y));
            for (int x = 0; x < scratch.width();) {
                if (row[x] == 0) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < scratch.width() && row[x] != 0) {
                    mask.plain = mask.plain && row[x] == 0xFFFFFFFFu;
                    ++x;
                }
                onEdge = onEdge || y == 0 || y == scratch.height() - 1 || start == 0 || x == scratch.width();
                m_runs.push_back({std::int16_t(y - origin.y()), std::int16_t(start - origin.x()), std::int16_t(x - start)});
                mask.box |= QRect(start - origin.x(), y - origin.y(), x - start, 1);
            }
        }
        mask.count = std::uint32_t(m_runs.size()) - mask.first;
        if (!onEdge)
            return mask;
        if (room > 256) { // no room holds it: Qt draws it
            mask.plain = false;
            return mask;
        }
        m_runs.resize(mask.first);
    }
}
