// The picture shown while the update server is under maintenance, in each language.
#include "art.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

namespace artgen {

QImage maintenance(const Fonts& fonts, const QString& locale, const QString& title, const QString& text)
{
    const int w = 560, h = 240;
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, QColor(0x1d, 0x23, 0x2c, 245));
    fill.setColorAt(1, QColor(0x12, 0x16, 0x1c, 245));
    p.setPen(QPen(QColor(0xb6, 0x92, 0x6e, 160), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 12, 12);

    // A spanner over a cog-like ring: the server is being worked on.
    const QPointF c(w / 2.0, 72);
    p.setPen(QPen(colour::bronze, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 26, 26);
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(c);
        // The extra 22.5 degrees keeps teeth off the vertical and horizontal axes. The ring's
        // outer edge is at 28.5 (radius 26 plus half the pen), and the round caps carry each tooth
        // inwards from 30 to 27.5, so the two join.
        p.rotate(i * 45.0 + 22.5);
        p.drawLine(QPointF(0, -30), QPointF(0, -38));
        p.restore();
    }
    // Drawn last so that the brighter bar lies over the ring.
    p.setPen(QPen(colour::bronze_lit, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-12, 12), c + QPointF(12, -12));

    QFont title_font = text_font(fonts, locale, 28, locale == "cn" ? QFont::Normal : QFont::Bold);
    // Shrinks the title until it fits the 520 pixels between the side margins.
    while (QFontMetricsF(title_font).horizontalAdvance(title) > w - 40)
        title_font.setPixelSize(title_font.pixelSize() - 1);
    p.setFont(title_font);
    p.setPen(QColor(0xee, 0xe8, 0xe0));
    p.drawText(QRectF(20, 128, w - 40, 40), Qt::AlignCenter, title);
    // This line is not fitted as the title is: it stays at 17 pixels, so a longer translation has
    // to be checked against the same width.
    p.setFont(text_font(fonts, locale, 17));
    p.setPen(colour::mist);
    p.drawText(QRectF(20, 174, w - 40, 40), Qt::AlignCenter, text);
    return image;
}

} // namespace artgen
