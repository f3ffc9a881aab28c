// Language flags and the community badges: simple marks of our own, never a service's logo.
#include "art.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace artgen {
namespace {

constexpr int FLAG_W = 30;
constexpr int FLAG_H = 20;

// Builds a five-pointed star from ten corners 36 degrees apart, alternating between the outer
// radius and 0.4 of it. The -90 puts the first tip straight up, since y grows downwards: centre
// (6, 6) with radius 4.2 and no rotation starts at (6, 1.8).
QPainterPath star(const QPointF& centre, qreal outer, qreal rotation_deg)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? outer : outer * 0.4;
        const qreal a = qDegreesToRadians(rotation_deg - 90 + i * 36.0);
        const QPointF point(centre.x() + r * qCos(a), centre.y() + r * qSin(a));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

void paint_ru(QPainter& p)
{
    // Dividing by 3.0 keeps the fraction: three stripes of 6.67 fill the 20 rows, where
    // whole-number stripes of 6 would leave two rows bare.
    const qreal third = FLAG_H / 3.0;
    p.fillRect(QRectF(0, 0, FLAG_W, third), QColor(0xf4, 0xf4, 0xf4));
    p.fillRect(QRectF(0, third, FLAG_W, third), QColor(0x1c, 0x4f, 0xa8));
    p.fillRect(QRectF(0, 2 * third, FLAG_W, third), QColor(0xd0, 0x2b, 0x2b));
}

// Works from back to front, each step covering part of the last. The white bars are 7 wide and the
// red ones 4, which leaves a white edge of 1.5 on both sides. Diagonal strokes that run past the
// corners are cut off by the clip set in flag().
void paint_en(QPainter& p)
{
    p.fillRect(QRectF(0, 0, FLAG_W, FLAG_H), QColor(0x1f, 0x3a, 0x7a));
    const QColor white(0xf4, 0xf4, 0xf4), red(0xc8, 0x22, 0x2e);
    p.setPen(QPen(white, 4));
    p.drawLine(QPointF(0, 0), QPointF(FLAG_W, FLAG_H));
    p.drawLine(QPointF(FLAG_W, 0), QPointF(0, FLAG_H));
    p.setPen(QPen(red, 1.4));
    p.drawLine(QPointF(0, 0), QPointF(FLAG_W, FLAG_H));
    p.drawLine(QPointF(FLAG_W, 0), QPointF(0, FLAG_H));
    p.fillRect(QRectF(FLAG_W / 2.0 - 3.5, 0, 7, FLAG_H), white);
    p.fillRect(QRectF(0, FLAG_H / 2.0 - 3.5, FLAG_W, 7), white);
    p.fillRect(QRectF(FLAG_W / 2.0 - 2, 0, 4, FLAG_H), red);
    p.fillRect(QRectF(0, FLAG_H / 2.0 - 2, FLAG_W, 4), red);
}

void paint_cn(QPainter& p)
{
    p.fillRect(QRectF(0, 0, FLAG_W, FLAG_H), QColor(0xd3, 0x2a, 0x1e));
    const QColor gold(0xff, 0xd5, 0x3a);
    p.setPen(Qt::NoPen);
    p.setBrush(gold);
    p.drawPath(star(QPointF(6, 6), 4.2, 0));
    const QPointF small[] = {{12, 2.4}, {14, 4.6}, {14, 7.6}, {12, 9.8}};
    for (const QPointF& centre : small)
        p.drawPath(star(centre, 1.4, 20));
}

} // namespace

// A locale other than "ru" or "en" gets the Chinese flag.
QImage flag(const QString& locale)
{
    QImage image = blank(FLAG_W, FLAG_H);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, FLAG_W, FLAG_H), 2.5, 2.5);
    p.setClipPath(clip);
    if (locale == "ru")
        paint_ru(p);
    else if (locale == "en")
        paint_en(p);
    else
        paint_cn(p);
    // The outline is drawn without the clip, which would otherwise trim its rounded corners.
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 90), 1));
    // paint_cn() leaves a gold brush behind, which would fill the whole flag here.
    p.setBrush(Qt::NoBrush);
    // Starting at 0.5 centres the 1-wide pen on the outermost pixels, so the line covers them
    // fully and stays inside the image.
    p.drawRoundedRect(QRectF(0.5, 0.5, FLAG_W - 1, FLAG_H - 1), 2.5, 2.5);
    return image;
}

QImage community_badge(const Fonts& fonts, const QString& initials, const QColor& colour)
{
    const int s = 32;
    QImage image = blank(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1, 1, s - 2, s - 2), 8, 8);
    p.setFont(text_font(fonts, "en", 15, QFont::Bold));
    // Text is drawn with the pen, which was switched off for the plate.
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, initials);
    return image;
}

} // namespace artgen
