// The drawings of the launcher's resource folder, one function per picture kind.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace artgen {

// Colours shared by every picture: dark slate with bronze accents, matching the style sheet.
namespace colour {
extern const QColor night;  // deepest background
extern const QColor slate;  // panels
extern const QColor mist;   // quiet text and lines
extern const QColor bronze; // accents, link text
extern const QColor bronze_lit;
extern const QColor ink; // text on bronze
} // namespace colour

// Fonts loaded from the Debian packages named in scripts/setup.sh; the generator stops without them.
struct Fonts
{
    QString latin; // family of RobotoCondensed (Latin and Cyrillic)
    QString cjk;   // family of WenQuanYi Micro Hei (Chinese)
};
Fonts load_fonts();

// A font for text of the given language code, pixel size and weight.
QFont text_font(const Fonts& fonts, const QString& locale, int pixel_size, int weight = QFont::Normal);

// Pixels per picture pixel for the drawings that follow: 1 for name.png, 2 for name@2x.png. The drawings
// keep their coordinates; the image has that many more pixels and a device pixel ratio to match.
void set_scale(qreal scale);

// An empty, fully transparent ARGB image of the given size in picture pixels, at the current scale.
QImage blank(int width, int height);

// Window.
QImage background(const Fonts& fonts, int width, int height);
QImage application_icon(const Fonts& fonts, int size);

// Picture buttons: strips of tiles, read from the left.
enum class Glyph
{
    settings,
    minimize,
    close,
    pause,
    resume
};
QImage header_button(Glyph glyph);                             // 2 tiles of 24 x 24
QImage download_button(const Fonts& fonts, Glyph glyph);       // 2 tiles of 129 x 43
QImage play_button(const Fonts& fonts, const QString& locale); // 3 tiles of 129 x 43

// Badges.
QImage flag(const QString& locale);
QImage community_badge(const Fonts& fonts, const QString& initials, const QColor& colour);

// Per-language pictures.
QImage header_link(const Fonts& fonts, const QString& locale, const QString& text);
QImage maintenance(const Fonts& fonts, const QString& locale, const QString& title, const QString& text);

} // namespace artgen
