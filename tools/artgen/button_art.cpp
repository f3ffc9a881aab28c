// Picture buttons. Each strip holds its tiles side by side: normal, under the mouse, and for Play disabled.
#include "art.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace artgen {
namespace {

// Draws the glyph in proportion to half the box width, r, and restores the painter afterwards. The
// stroke has a floor of 1.6: a 16-wide box has r = 8 and would get 1.44, while a 22-wide box gets
// 1.98.
void draw_glyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour)
{
    const QPointF c = box.center();
    const qreal r = box.width() / 2;
    p.save();
    p.setPen(QPen(colour, qMax<qreal>(1.6, r * 0.18), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::settings: {
        // A cog: a ring with eight short teeth.
        for (int i = 0; i < 8; ++i) {
            // Moving the origin to the centre first makes the rotation turn each tooth around the
            // cog. Saving and restoring per tooth stops the turns from adding up.
            p.save();
            p.translate(c);
            p.rotate(i * 45.0);
            p.drawLine(QPointF(0, -r * 0.62), QPointF(0, -r * 0.9));
            p.restore();
        }
        p.drawEllipse(c, r * 0.55, r * 0.55);
        p.drawEllipse(c, r * 0.18, r * 0.18);
        break;
    }
    case Glyph::minimize:
        p.drawLine(QPointF(c.x() - r * 0.6, c.y() + r * 0.45), QPointF(c.x() + r * 0.6, c.y() + r * 0.45));
        break;
    case Glyph::close:
        p.drawLine(QPointF(c.x() - r * 0.55, c.y() - r * 0.55), QPointF(c.x() + r * 0.55, c.y() + r * 0.55));
        p.drawLine(QPointF(c.x() + r * 0.55, c.y() - r * 0.55), QPointF(c.x() - r * 0.55, c.y() + r * 0.55));
        break;
    case Glyph::pause:
        // The bars are filled, not stroked, so the pen goes off. They span 0.18r to 0.6r on either
        // side of the centre, leaving a gap of 0.36r.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(c.x() - r * 0.6, c.y() - r * 0.7, r * 0.42, r * 1.4), 1.5, 1.5);
        p.drawRoundedRect(QRectF(c.x() + r * 0.18, c.y() - r * 0.7, r * 0.42, r * 1.4), 1.5, 1.5);
        break;
    case Glyph::resume: {
        // The tip reaches 0.72r to the right but the base only 0.5r to the left, because a
        // triangle's weight sits near its base; this brings it close to the centre.
        QPainterPath play;
        play.moveTo(c.x() - r * 0.5, c.y() - r * 0.72);
        play.lineTo(c.x() + r * 0.72, c.y());
        play.lineTo(c.x() - r * 0.5, c.y() + r * 0.72);
        play.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(play);
        break;
    }
    }
    p.restore();
}

// The largest font not above `pixel_size` whose rendering of `text` fits `width`.
QFont fitted(const Fonts& fonts, const QString& locale, const QString& text, int pixel_size, qreal width,
             int weight)
{
    // Shrinks one pixel at a time and gives up at 9, so a very long text can still come out wider
    // than asked.
    QFont font = text_font(fonts, locale, pixel_size, weight);
    while (pixel_size > 9 && QFontMetricsF(font).horizontalAdvance(text) > width)
        font.setPixelSize(--pixel_size);
    return font;
}

// Colours of one button tile: the two ends of the fill, the outline, and the text or glyph.
struct Look
{
    QColor top, bottom, border, text;
};

// Fills from top to bottom and leaves its own pen and brush set, so callers choose theirs again
// before drawing on the plate.
void draw_plate(QPainter& p, const QRectF& tile, const Look& look)
{
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, look.top);
    fill.setColorAt(1, look.bottom);
    p.setPen(QPen(look.border, 1));
    p.setBrush(fill);
    // The half-pixel inset keeps the outline within the tile; without it the line would spill into
    // the neighbouring tile of the strip.
    p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace

QImage header_button(Glyph glyph)
{
    const int s = 24;
    QImage strip = blank(2 * s, s);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    // A 16-wide box at offset 4 is centred in the 24-wide tile; the second tile repeats this from
    // x = 24.
    draw_glyph(p, glyph, QRectF(4, 4, 16, 16), colour::mist);
    p.setPen(Qt::NoPen);
    // A faint white disc, 28 of 255 in opacity, marks the tile under the mouse. It is drawn before
    // the glyph so that it lies behind it.
    p.setBrush(QColor(0xff, 0xff, 0xff, 28));
    p.drawEllipse(QRectF(s, 0, s, s));
    draw_glyph(p, glyph, QRectF(s + 4, 4, 16, 16),
               glyph == Glyph::close ? QColor(0xe0, 0x8a, 0x7a) : QColor(Qt::white));
    return strip;
}

QImage download_button(const Fonts&, Glyph glyph)
{
    const int w = 129, h = 43;
    QImage strip = blank(2 * w, h);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    const Look looks[] = {
        {QColor(0x24, 0x2b, 0x35), QColor(0x1a, 0x1f, 0x27), QColor(0xb6, 0x92, 0x6e, 150), colour::bronze},
        {QColor(0x2f, 0x38, 0x45), QColor(0x22, 0x29, 0x33), colour::bronze_lit, colour::bronze_lit},
    };
    for (int tile = 0; tile < 2; ++tile) {
        const QRectF box(tile * w, 0, w, h);
        draw_plate(p, box, looks[tile]);
        // Centres a 22-wide box: the first tile's middle is x = 64.5, so the glyph box runs from
        // 53.5 to 75.5.
        draw_glyph(p, glyph, QRectF(box.center().x() - 11, box.center().y() - 11, 22, 22), looks[tile].text);
    }
    return strip;
}

QImage play_button(const Fonts& fonts, const QString& locale)
{
    static const QString words[] = {"ИГРАТЬ", "PLAY", "开始游戏"};
    // Codes other than "ru" and "en" take the Chinese word, yet text_font() picks the Chinese font
    // for "cn" alone, so a new language needs a change in both places.
    const QString text = words[locale == "ru" ? 0 : locale == "en" ? 1 : 2];
    const int w = 129, h = 43;
    QImage strip = blank(3 * w, h);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Look looks[] = {
        {QColor(0xc4, 0xa0, 0x7a), QColor(0x9a, 0x76, 0x52), QColor(0xe0, 0xc2, 0xa0), colour::ink},
        {QColor(0xdc, 0xba, 0x94), QColor(0xb3, 0x8e, 0x68), QColor(0xf4, 0xdc, 0xbe), colour::ink},
        {QColor(0x3a, 0x3f, 0x46), QColor(0x2e, 0x32, 0x38), QColor(0x4a, 0x50, 0x58),
         QColor(0x7b, 0x80, 0x88)},
    };
    // Fitted once for all tiles, so the word keeps its size from state to state. The width leaves
    // 10 pixels free on each side: 129 - 20 = 109.
    const QFont font = fitted(fonts, locale, text, 20, w - 20, locale == "cn" ? QFont::Normal : QFont::Bold);
    p.setFont(font);
    for (int tile = 0; tile < 3; ++tile) {
        const QRectF box(tile * w, 0, w, h);
        draw_plate(p, box, looks[tile]);
        // Needed for each tile, since draw_plate() has just set the outline pen.
        p.setPen(looks[tile].text);
        p.drawText(box, Qt::AlignCenter, text);
    }
    return strip;
}

QImage header_link(const Fonts& fonts, const QString& locale, const QString& text)
{
    const QFont font = text_font(fonts, locale, 15, QFont::Normal);
    const qreal text_width = QFontMetricsF(font).horizontalAdvance(text);
    const int h = 24;
    // The image is as wide as its text, so it differs between languages. The 22 covers the 14
    // pixels before the text and some room after it: a text of 80.6 gives 102 pixels and ends at
    // 94.6.
    QImage image = blank(static_cast<int>(text_width) + 22, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::bronze);
    p.drawEllipse(QRectF(2, h / 2.0 - 3, 6, 6));
    p.setFont(font);
    p.setPen(QColor(0xe6, 0xe1, 0xda));
    p.drawText(QRectF(14, 0, text_width + 8, h), Qt::AlignVCenter | Qt::AlignLeft, text);
    return image;
}

} // namespace artgen
