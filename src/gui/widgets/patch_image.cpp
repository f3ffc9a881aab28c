#include "gui/widgets/patch_image.h"

#include "core/config/config.h"
#include "gui/look/locale_picture.h"
#include "gui/look/picture.h"

#include <QPixmap>

namespace {

// Division rounded down also for negative values: a picture wider than the window moves left of it.
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

} // namespace

PatchImage::PatchImage(QWidget* parent) : QLabel(parent)
{
    apply_locale();
    if (parent)
        move(floor_half(parent->width() - width()), floor_half(parent->height() - height()));
    hide();
}

void PatchImage::apply_locale()
{
    const auto path = tw::gui::localised_picture(tw::config::PATCH_IMAGE_NAME);
    if (!path)
        return;
    const QPixmap pixmap = tw::gui::load_picture(*path);
    if (pixmap.isNull())
        return;
    setPixmap(pixmap);
    setFixedSize(tw::gui::logical_size(pixmap));
}

QSize PatchImage::sizeHint() const
{
    return size();
}
