/*
 * Supplies the fonts and blank images that the drawing functions start from. The scale is kept in
 * one global that blank() reads, so set_scale() has to come before the pictures it should affect.
 */
#include "art.h"

#include <QFontDatabase>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace artgen {
namespace {

qreal g_scale = 1;

// Gives the first family of the first file that loads, or ends the program with status 2.
QString load_family(const QStringList& candidates)
{
    for (const QString& file : candidates) {
        const int id = QFontDatabase::addApplicationFont(file);
        if (id >= 0)
            return QFontDatabase::applicationFontFamilies(id).value(0);
    }
    std::fprintf(stderr, "artgen: none of these fonts loads: %s\n", qPrintable(candidates.join(", ")));
    std::exit(2);
}

} // namespace

Fonts load_fonts()
{
    return {
        load_family({"/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf"}),
        load_family({"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"}),
    };
}

QFont text_font(const Fonts& fonts, const QString& locale, int pixel_size, int weight)
{
    QFont font(locale == "cn" ? fonts.cjk : fonts.latin);
    font.setPixelSize(pixel_size);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void set_scale(qreal scale)
{
    g_scale = scale;
}

QImage blank(int width, int height)
{
    QImage image(qRound(width * g_scale), qRound(height * g_scale), QImage::Format_ARGB32_Premultiplied);
    // With this ratio a painter on the image works in unscaled coordinates: at scale 2 a 129-wide
    // tile has 258 real pixels.
    image.setDevicePixelRatio(g_scale);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    return image;
}

} // namespace artgen
