// Picture buttons: a horizontal strip of tiles of the button's size, read from the left.
#pragma once

#include "core/locale/locale_manager.h"

#include <QPixmap>
#include <QPushButton>

#include <string>

class ImageButton : public QPushButton
{
    Q_OBJECT
public:
    ImageButton(int w, int h, QWidget* parent = nullptr);

    // Cuts tile 1 (normal) and tile 2 (under the mouse) from the strip at `path`.
    virtual void load_image(const QString& path);
    QSize sizeHint() const override;
    bool hovered() const { return m_hovered; }

protected:
    // Only the tile: no frame, text or focus mark. Nothing until a strip is loaded.
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Tile `k` (from 1) of `strip`.
    QPixmap tile(const QPixmap& strip, int k) const;
    QPixmap m_strip;

private:
    QPixmap m_normal;
    QPixmap m_hover;
    bool m_hovered = false;
};

// Settings, minimise and close: 24 x 24.
class HeaderButton : public ImageButton
{
    Q_OBJECT
public:
    explicit HeaderButton(const QString& icon_path, QWidget* parent = nullptr);
};

// Pause and resume: 129 x 43.
class DownloadButton : public ImageButton
{
    Q_OBJECT
public:
    explicit DownloadButton(const QString& icon_path, QWidget* parent = nullptr);
};

// Play: 129 x 43 with a third tile for the disabled button; its picture follows the language.
class PlayButton : public ImageButton, public tw::locale::LocaleManager
{
    Q_OBJECT
public:
    explicit PlayButton(std::string icon_name, QWidget* parent = nullptr);

    void load_image(const QString& path) override;
    void apply_locale() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_icon_name;
    QPixmap m_disabled;
};
