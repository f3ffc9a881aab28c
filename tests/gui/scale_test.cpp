// The window on a scaled display (QT_SCALE_FACTOR 1.5 or 2, as 150 % and 200 % give): every widget keeps
// its size in window pixels, and every picture is drawn from its @2x drawing instead of being blown up.
#include "core/config/config.h"
#include "core/locale/locale_manager.h"
#include "core/settings/settings_manager.h"
#include "gui/common/qt_text.h"
#include "gui/look/look.h"
#include "gui/look/picture.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/image_label.h"
#include "gui/widgets/locale_combo_box.h"
#include "gui/widgets/patch_image.h"

#include <QApplication>
#include <QBitmap>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

QString res(const QString& relative)
{
    return tw::gui::to_qstring(tw::config::PATH().RES_DIR) + "/" + relative;
}

QString sharp(const QString& relative)
{
    return res(QString(relative).replace(".png", "@2x.png"));
}

// Brings a loaded picture to the format that shot() paints in, since image equality needs matching
// formats.
QImage pixels(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The widget as it paints itself on a transparent ground, in the display's pixels.
QImage shot(QWidget& widget, QWidget::RenderFlags flags = QWidget::DrawChildren)
{
    const qreal ratio = qApp->devicePixelRatio();
    // The image is sized in display pixels: at a ratio of 2, a widget 40 wide gets an image 80
    // wide.
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter works in window units and fills the whole image; without it
    // the widget would cover only the top left part.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), flags);
    return image;
}

} // namespace

class ScaleTest : public QObject
{
    Q_OBJECT
private slots:
    // At a ratio of 1 the sharp drawings would not be put to the test, so the run stops here: when
    // initTestCase fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY2(qApp->devicePixelRatio() > 1, "run with QT_SCALE_FACTOR above 1"); }

    // Picture buttons: the size of a 1x tile, painted from the @2x strip's tile.
    void picture_buttons_paint_their_sharp_tile_data()
    {
        QTest::addColumn<QString>("picture");
        // Tiles are counted from 1, from the left of the strip. The last row expects a disabled
        // play button to show tile 3.
        QTest::addColumn<int>("tile");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("close") << "close.png" << 1 << true;
        QTest::newRow("pause") << "pause.png" << 1 << true;
        QTest::newRow("play") << "locales/en/login.png" << 1 << true;
        QTest::newRow("play disabled") << "locales/en/login.png" << 3 << false;
    }
    void picture_buttons_paint_their_sharp_tile()
    {
        QFETCH(QString, picture);
        QFETCH(int, tile);
        QFETCH(bool, enabled);
        std::unique_ptr<ImageButton> button;
        if (picture == "close.png")
            button = std::make_unique<HeaderButton>(res(picture));
        else if (picture == "pause.png")
            button = std::make_unique<DownloadButton>(res(picture));
        else
            button = std::make_unique<PlayButton>(std::string(tw::config::PLAY_ICON_NAME));
        button->setEnabled(enabled);
        const QImage plain(res(picture));
        const QSize size = button->size();
        QCOMPARE(size.height(), plain.height());
        // The strip lays its tiles side by side, so its width must be a whole multiple of the
        // button's width while the heights are equal.
        QCOMPARE(plain.width() % size.width(), 0);

        const QImage painted = shot(*button);
        QCOMPARE(painted.size(), size * qApp->devicePixelRatio());
        // Exact pixels are compared only at 2, where one pixel of the @2x drawing falls on one
        // display pixel. At 1.5 the drawing has to be resampled, so only the size is checked.
        if (qApp->devicePixelRatio() == 2) {
            const QImage strip(sharp(picture));
            QCOMPARE(strip.size(), plain.size() * 2);
            // Cuts the expected tile out of the @2x strip, where every measure doubles: for tile 3
            // of a button 40 wide the cut starts at (3 - 1) * 40 * 2 = 160 and is 80 wide.
            QCOMPARE(painted, pixels(strip.copy((tile - 1) * size.width() * 2, 0, size.width() * 2,
                                                size.height() * 2)));
        }
    }

    // Picture labels and the language selector: the 1x size, the @2x pixels.
    void picture_labels_hold_the_sharp_drawing()
    {
        const QImage plain_badge(res("vk.png"));
        FooterIcon badge(res("vk.png"), "https://127.0.0.1/");
        QCOMPARE(badge.size(), plain_badge.size());
        // The pixmap is expected at ratio 2.0 on a 1.5 display as well, because this is the ratio
        // of the drawing held and not that of the screen.
        QCOMPARE(badge.pixmap(Qt::ReturnByValue).devicePixelRatio(), 2.0);
        QCOMPARE(badge.pixmap(Qt::ReturnByValue).size(), plain_badge.size() * 2);

        const QImage plain_link(res("locales/en/support.png"));
        HeaderIcon link(std::string(tw::config::SUPPORT_ICON_NAME), "https://127.0.0.1/");
        QCOMPARE(link.size(), plain_link.size());
        QCOMPARE(link.pixmap(Qt::ReturnByValue).devicePixelRatio(), 2.0);

        QWidget window;
        window.resize(1200, 900);
        PatchImage patch(&window);
        QCOMPARE(patch.size(), QImage(res("locales/en/server_patch.png")).size());
        QCOMPARE(patch.pixmap(Qt::ReturnByValue).devicePixelRatio(), 2.0);

        LocaleComboBox selector;
        QCOMPARE(selector.iconSize(), QImage(res("ru.png")).size());
    }

    // The main window's picture: its size and shape in window pixels, its pixels from the @2x drawing.
    void window_background_is_sharp_and_keeps_its_shape()
    {
        QWidget window;
        QVERIFY(tw::gui::set_window_background(window, res("bg.png")));
        window.setAutoFillBackground(true);
        const QImage plain(res("bg.png"));
        QCOMPARE(window.size(), plain.size());
        // The expected shape comes from the transparency of the 1x drawing, because a widget's
        // mask is given in window pixels.
        QCOMPARE(window.mask(), QRegion(QPixmap::fromImage(plain).mask()));
        if (qApp->devicePixelRatio() == 2) {
            // Where the 1x drawing is opaque (inside the shape) every pixel is the @2x drawing's; the
            // shape cuts the corners.
            const QImage painted = shot(window, QWidget::DrawWindowBackground);
            const QImage drawing = pixels(QImage(sharp("bg.png")));
            QCOMPARE(painted.size(), drawing.size());
            int inside = 0;
            // Walks display pixels and finds the 1x pixel under each by halving: painted pixel (7,
            // 5) lies in pixel (3, 2) of the plain drawing. Where that one is not fully opaque the
            // pixel is skipped.
            for (int y = 0; y < painted.height(); ++y)
                for (int x = 0; x < painted.width(); ++x)
                    if (qAlpha(plain.pixel(x / 2, y / 2)) == 255) {
                        ++inside;
                        if (painted.pixel(x, y) != drawing.pixel(x, y))
                            QFAIL(qPrintable(QString("pixel %1,%2 is not the drawing's").arg(x).arg(y)));
                    }
            // Requires that over nine tenths of the picture was really compared; a mostly
            // transparent drawing would otherwise pass with hardly a pixel looked at.
            QVERIFY(inside > painted.width() * painted.height() * 9 / 10);
        }
    }
};

int main(int argc, char** argv)
{
    // Must come before the application object is built, since Qt picks its platform plugin at that
    // point. The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tw::gui::enable_display_scaling();
    QApplication app(argc, argv);
    // Declared before the settings, so it is destroyed after them and the directory exists for as
    // long as they do.
    QTemporaryDir scratch;
    tw::settings_manager::SettingsManager settings(scratch.filePath("settings.ini").toStdString());
    settings.load();
    // The language is chosen before the locale is initialised. The expected pictures are read from
    // locales/en, so the widgets must come up in that language.
    settings.set_locale(1);
    tw::locale::LocaleManager::init_locale();
    ScaleTest test;
    // The exit code is the number of failed checks, so zero means success.
    return QTest::qExec(&test, argc, argv);
}

#include "scale_test.moc"
