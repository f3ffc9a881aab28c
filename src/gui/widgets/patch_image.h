// The picture shown in place of the content while the update server is under maintenance.
#pragma once

#include "core/locale/locale_manager.h"

#include <QLabel>

class PatchImage : public QLabel, public tw::locale::LocaleManager
{
    Q_OBJECT
public:
    // Centres itself in `parent` once, with the size of the picture it has at that moment; starts hidden.
    explicit PatchImage(QWidget* parent = nullptr);
    void apply_locale() override;
    QSize sizeHint() const override;
};
