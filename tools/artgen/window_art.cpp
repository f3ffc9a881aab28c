// The window background (its transparent corners give the window its shape) and the application icon.
#include "art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdint>

namespace artgen {
namespace {

// The launcher's mark: a mountain over still water inside a ring.
void draw_emblem(QPainter& p, const QRectF& box)
{
    // Every measure below is a fraction of the box's width and the height is not read, so callers
    // pass a square box.
    const qreal s = box.width();
    // The shifted origin, pen and brush would otherwise leak into the caller: background() goes on
    // to place its title in image coordinates.
    p.save();
    p.translate(box.topLeft());
    p.setPen(QPen(colour::bronze, s * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.05, s * 0.05, s * 0.9, s * 0.9));

    QPainterPath peak;
    peak.moveTo(s * 0.18, s * 0.62);
    peak.lineTo(s * 0.42, s * 0.26);
    peak.lineTo(s * 0.54, s * 0.42);
    peak.lineTo(s * 0.62, s * 0.34);
    peak.lineTo(s * 0.82, s * 0.62);
    peak.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour::bronze);
    p.drawPath(peak);

    p.setPen(QPen(colour::bronze_lit, s * 0.045, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.26, s * 0.71), QPointF(s * 0.74, s * 0.71));
    p.drawLine(QPointF(s * 0.36, s * 0.79), QPointF(s * 0.64, s * 0.79));
    p.restore();
}

// A ridge line across the picture from fixed heights, so every run draws the same mountains.
QPainterPath ridge(int width, int base, std::initializer_list<QPointF> points)
{
    QPainterPath path;
    // Starting and ending on base makes the outline a fillable area rather than a line. The points
    // have to run from left to right, from x 0 to width, or the sides slant.
    path.moveTo(0, base);
    for (const QPointF& point : points)
        path.lineTo(point);
    path.lineTo(width, base);
    path.closeSubpath();
    return path;
}

} // namespace

QImage background(const Fonts& fonts, int width, int height)
{
    QImage image = blank(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath shape;
    // The half-pixel inset puts the one-pixel outline, drawn along this same path at the end, on
    // whole pixels instead of smearing it over two.
    shape.addRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 14, 14);
    p.setClipPath(shape);

    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0.0, QColor(0x0d, 0x10, 0x15));
    sky.setColorAt(0.55, QColor(0x15, 0x1b, 0x24));
    sky.setColorAt(1.0, QColor(0x0e, 0x11, 0x16));
    p.fillRect(image.rect(), sky);

    QRadialGradient glow(QPointF(width * 0.78, height * 0.42), width * 0.45);
    glow.setColorAt(0.0, QColor(0x2a, 0x42, 0x58, 120));
    glow.setColorAt(1.0, QColor(0x2a, 0x42, 0x58, 0));
    // Past the radius the gradient goes on with its last colour, whose alpha is 0, so filling the
    // whole image leaves no visible edge.
    p.fillRect(image.rect(), glow);

    // Faint stars from a fixed sequence.
    std::uint32_t seed = 0x7a12c3u;
    auto next = [&seed] {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform. The lowest 8 bits are dropped because they repeat soonest in such a generator.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) & 0xffffu;
    };
    for (int i = 0; i < 90; ++i) {
        // width has to exceed 580 for this remainder to make sense; at 1000, x runs from 560 to
        // 979. Each star takes three numbers in the order x, y, alpha, so one draw more or fewer
        // moves all the later stars.
        const qreal x = 560 + (next() % (width - 580));
        const qreal y = 95 + (next() % 170);
        const int alpha = 30 + static_cast<int>(next() % 70);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd8, 0xdc, 0xe4, alpha));
        p.drawEllipse(QPointF(x, y), 0.8, 0.8);
    }

    const int shore = 430;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1c, 0x25, 0x31));
    // Painted back to front: this far ridge hides the stars behind it, and the darker near one
    // then covers its foot.
    p.drawPath(ridge(width, shore,
                     {{0, 360},
                      {180, 330},
                      {420, 300},
                      {560, 250},
                      {640, 205},
                      {700, 238},
                      {760, 215},
                      {850, 280},
                      {qreal(width), 300}}));
    p.setBrush(QColor(0x15, 0x1c, 0x25));
    p.drawPath(
        ridge(width, shore,
              {{0, 395}, {260, 372}, {500, 330}, {600, 300}, {680, 332}, {790, 300}, {qreal(width), 350}}));

    // The tarn: still water with a few reflected lines.
    QLinearGradient water(0, shore, 0, shore + 110);
    water.setColorAt(0.0, QColor(0x1d, 0x2b, 0x3a));
    water.setColorAt(1.0, QColor(0x10, 0x15, 0x1c));
    p.fillRect(QRectF(0, shore, width, height - shore), water);
    p.setPen(QPen(QColor(0x6e, 0x8a, 0xa6, 45), 1));
    for (int i = 0; i < 7; ++i) {
        // The lines sit at y 440 to 512, start at x 600, 640 or 680 in turn and shrink from 160 to
        // 76.
        const qreal y = shore + 10 + i * 12;
        const qreal x = 600 + (i % 3) * 40;
        p.drawLine(QPointF(x, y), QPointF(x + 160 - i * 14, y));
    }

    // Quiet panels where the news and the status line are read.
    p.setPen(QPen(QColor(0xb6, 0x92, 0x6e, 40), 1));
    p.setBrush(QColor(0x08, 0x0a, 0x0e, 165));
    p.drawRoundedRect(QRectF(30.5, 180.5, 550, 300), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x06, 0x08, 0x0b, 200));
    p.drawRect(QRectF(0, 530, width, height - 530));
    p.setPen(QPen(QColor(0xb6, 0x92, 0x6e, 70), 1));
    p.drawLine(QPointF(30, 530.5), QPointF(width - 30, 530.5));
    p.setPen(QPen(QColor(0xa8, 0xac, 0xb3, 30), 1));
    p.drawLine(QPointF(30, 88.5), QPointF(width - 30, 88.5));

    // Name plate.
    draw_emblem(p, QRectF(48, 24, 50, 50));
    QFont title = text_font(fonts, "en", 34, QFont::Normal);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(title);
    p.setPen(colour::bronze);
    p.drawText(QPointF(112, 56), "TARNWICK");
    QFont sub = text_font(fonts, "en", 12);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 5);
    p.setFont(sub);
    p.setPen(QColor(0xa8, 0xac, 0xb3, 170));
    p.drawText(QPointF(114, 74), "LAUNCHER");

    // The clip follows the middle of the outline and would cut off its outer half.
    p.setClipping(false);
    p.setPen(QPen(QColor(0x2c, 0x34, 0x40), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    return image;
}

QImage application_icon(const Fonts&, int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::night);
    // Corners, margin and mark all scale with size: at 100 the radius is 18 and the emblem gets a
    // box of 84 with 8 left on each side.
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
    draw_emblem(p, QRectF(size * 0.08, size * 0.08, size * 0.84, size * 0.84));
    return image;
}

} // namespace artgen
