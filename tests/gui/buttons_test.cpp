// Picture buttons paint the tile of their state.
#include "gui_fixture.h"

#include "core/config/config.h"
#include "gui/widgets/image_button.h"

#include <QTest>

#include <memory>

// Each button is drawn into an image and compared pixel by pixel with a tile cut from its picture
// strip.
class ButtonsTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs tiles() once for each row added here. Tile 1 is the button at rest, 2 under the
    // mouse, 3 disabled; a disabled button keeps tile 3 even under the mouse.
    void tiles_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<int>("expected_tile");
        QTest::newRow("play") << "play" << true << false << 1;
        QTest::newRow("play under the mouse") << "play" << true << true << 2;
        QTest::newRow("play disabled") << "play" << false << false << 3;
        QTest::newRow("play disabled under the mouse") << "play" << false << true << 3;
        QTest::newRow("header") << "header" << true << false << 1;
        QTest::newRow("header under the mouse") << "header" << true << true << 2;
        QTest::newRow("pause under the mouse") << "pause" << true << true << 2;
    }

    void tiles()
    {
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        QFETCH(bool, hovered);
        QFETCH(int, expected_tile);
        // The play button's picture depends on the language, so English must be set before the
        // button is built and compared with the strip from locales/en.
        gui_test::switch_language(1);
        std::unique_ptr<ImageButton> widget;
        QString strip;
        if (button == "play") {
            // This button takes a bare picture name and finds the localised file itself; the other
            // two take a full path.
            widget = std::make_unique<PlayButton>(std::string(tw::config::PLAY_ICON_NAME));
            strip = gui_test::res("locales/en/login.png");
        } else if (button == "header") {
            strip = gui_test::res("close.png");
            widget = std::make_unique<HeaderButton>(strip);
        } else {
            strip = gui_test::res("pause.png");
            widget = std::make_unique<DownloadButton>(strip);
        }
        widget->setEnabled(enabled);
        if (hovered)
            gui_test::mouse_enter(widget.get());
        // The widget's own size sets the tile's width: for the 129 by 43 play button, tile 2
        // starts at x = 129 and tile 3 at x = 258.
        QCOMPARE(gui_test::render(widget.get()), gui_test::tile(strip, widget->size(), expected_tile));
        gui_test::mouse_leave(widget.get());
        // An enabled button must fall back to tile 1 once the mouse has left.
        if (enabled)
            QCOMPARE(gui_test::render(widget.get()), gui_test::tile(strip, widget->size(), 1));
    }

    void sizes()
    {
        QCOMPARE(HeaderButton(gui_test::res("settings.png")).size(), QSize(24, 24));
        QCOMPARE(DownloadButton(gui_test::res("resume.png")).size(), QSize(129, 43));
        QCOMPARE(PlayButton(std::string(tw::config::PLAY_ICON_NAME)).size(), QSize(129, 43));
    }

    void without_a_strip_nothing_is_painted()
    {
        // The picture does not exist, yet the button can still be built, drawn and hovered; the
        // image stays fully transparent.
        HeaderButton button(gui_test::res("no-such-picture.png"));
        QImage blank(button.size(), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QCOMPARE(gui_test::render(&button), blank);
        gui_test::mouse_enter(&button);
        QCOMPARE(gui_test::render(&button), blank);
    }
};

// The class is visible only in this source file, so main gets the test through this function and
// owns the returned object.
QObject* make_buttons_test()
{
    return new ButtonsTest;
}

#include "buttons_test.moc"
