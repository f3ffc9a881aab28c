// A language switch reaches every registered widget at once; a missing picture keeps the old one. Also the
// tray, the progress caption, the maintenance picture's place and the style sheet's class selectors.
#include "gui_fixture.h"

#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"
#include "gui/main_window/tray_icon.h"
#include "gui/widgets/header_widget.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/image_label.h"
#include "gui/widgets/news_widget.h"
#include "gui/widgets/patch_image.h"
#include "gui/widgets/progress_widgets.h"

#include <nlohmann/json.hpp>

#include <QAction>
#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace {

// Converted to the same format as file_image, because QImage treats pictures of different formats
// as unequal even when they look alike.
QImage picture_of(const QLabel& label)
{
    return label.pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage file_image(const QString& language, const QString& name)
{
    return QImage(gui_test::res("locales/" + language + "/" + name))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Moves a picture out of the resource folder for the life of the guard.
class HiddenFile
{
public:
    explicit HiddenFile(QString path) : m_path(std::move(path))
    {
        QVERIFY(QFile::rename(m_path, m_path + ".hidden"));
    }
    // Also runs when a failed QCOMPARE returns early from the test, so later tests find the
    // picture in its place again.
    ~HiddenFile() { QFile::rename(m_path + ".hidden", m_path); }

private:
    QString m_path;
};

} // namespace

class LanguageSwitchTest : public QObject
{
    Q_OBJECT
private slots:
    void switch_reaches_every_registered_widget()
    {
        using tw::gui::to_qstring;
        using tw::locale::lc;
        // The widgets are built in language 0 and the loop begins with 1, so every pass is a real
        // change, and what it checks comes from the switch and not from a constructor.
        gui_test::switch_language(0);
        HeaderWidget header;
        PlayButton play(std::string(tw::config::PLAY_ICON_NAME));
        NewsWidget news;
        QWidget window;
        window.setFixedSize(910, 660);
        PatchImage patch(&window);
        TWTrayIcon tray(&window);

        for (const int index : {1, 2, 0}) {
            gui_test::switch_language(index);
            const QString code = to_qstring(tw::config::LOCALE_LIST[static_cast<size_t>(index)].code);
            QCOMPARE(picture_of(*header.support), file_image(code, "support.png"));
            QCOMPARE(picture_of(*header.account), file_image(code, "account.png"));
            QCOMPARE(picture_of(*header.registr), file_image(code, "registr.png"));
            // The label must take the size of the new picture, as pictures may differ in size
            // between languages.
            QCOMPARE(header.registr->size(), file_image(code, "registr.png").size());
            QCOMPARE(picture_of(patch), file_image(code, "server_patch.png"));
            QCOMPARE(gui_test::render(&play),
                     gui_test::tile(gui_test::res("locales/" + code + "/login.png"), play.size(), 1));
            QCOMPARE(news.news_label->text(), to_qstring(lc(tw::locale::STR::MORE_NEWS)));
            // The same holds for text: the label is resized to fit the new caption.
            QCOMPARE(news.news_label->size(), news.news_label->sizeHint());
            QCOMPARE(tray.show_hide_action->text(), to_qstring(lc(tw::locale::STR::SHOW_HIDE)));
            QCOMPARE(tray.exit_action->text(), to_qstring(lc(tw::locale::STR::EXIT)));
        }
    }

    void missing_localised_picture_keeps_the_old_one()
    {
        gui_test::switch_language(1);
        PlayButton play(std::string(tw::config::PLAY_ICON_NAME));
        QWidget window;
        window.setFixedSize(910, 660);
        PatchImage patch(&window);
        // Pictures and size are recorded in English, to be compared after a switch that cannot
        // find its files.
        const QImage english_play = gui_test::render(&play);
        const QImage english_patch = picture_of(patch);
        const QSize patch_size = patch.size();
        {
            // Both Russian pictures are missing only inside this block; leaving it puts them back.
            HiddenFile login(gui_test::res("locales/ru/login.png"));
            HiddenFile maintenance(gui_test::res("locales/ru/server_patch.png"));
            gui_test::switch_language(0);
            QCOMPARE(gui_test::render(&play), english_play);
            QCOMPARE(picture_of(patch), english_patch);
            QCOMPARE(patch.size(), patch_size);
        }
        // The language is already 0 here. Applying it again still loads the picture that was
        // missing before, so the failed attempt is not remembered.
        gui_test::switch_language(0);
        QCOMPARE(picture_of(patch), file_image("ru", "server_patch.png"));
        // Language is shared by all the tests in the process, so English is put back for those
        // that follow.
        gui_test::switch_language(1);
    }

    void maintenance_picture_starts_hidden_in_the_middle()
    {
        gui_test::switch_language(1);
        QWidget window;
        window.setFixedSize(910, 660);
        PatchImage patch(&window);
        QVERIFY(patch.isHidden());
        // The free space is split evenly on each axis: a picture of 310 by 160 would sit at (300,
        // 250) in this window.
        QCOMPARE(patch.pos(), QPoint((910 - patch.width()) / 2, (660 - patch.height()) / 2));
        // The size hint is that of the English picture, so it must come from the file chosen by
        // the language.
        QCOMPARE(patch.sizeHint(), file_image("en", "server_patch.png").size());
    }

    void updater_caption_in_the_language_of_each_value()
    {
        gui_test::switch_language(1);
        ProgressBarUpdater bar;
        QCOMPARE(bar.size(), QSize(650, 22));
        QCOMPARE(bar.label->pos(), QPoint(5, 0));
        bar.setValue(42);
        QCOMPARE(bar.label->text(), QString("Updating files: 42%"));
        QCOMPARE(bar.value(), 42);
        gui_test::switch_language(0);
        // A switch alone does not rewrite the caption: it keeps the language in which its value
        // was set, and the next setValue brings in the new one.
        QCOMPARE(bar.label->text(), QString("Updating files: 42%"));
        // A different number makes sure that the text checked below was written by this call.
        bar.setValue(43);
        QCOMPARE(bar.label->text(), tw::gui::to_qstring(tw::locale::lc(tw::locale::STR::UPDATER)) + ": 43%");
        gui_test::switch_language(1);
    }

    void tray_double_click_toggles_and_exit_closes_the_window()
    {
        QWidget window;
        // The window must be visible at first, or the last check of this test would pass without
        // the exit action doing anything.
        window.show();
        TWTrayIcon tray(&window);
        QSignalSpy show_hide(&tray, &TWTrayIcon::show_hide_requested);
        // Emitting the signal by hand stands for a click on the icon, so no system tray is needed.
        // A single click must request nothing.
        emit tray.activated(QSystemTrayIcon::Trigger);
        QCOMPARE(show_hide.count(), 0);
        emit tray.activated(QSystemTrayIcon::DoubleClick);
        emit tray.activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(show_hide.count(), 2);
        // The menu entry must lead to the same signal as the double click, bringing the count from
        // 2 to 3.
        tray.show_hide_action->trigger();
        QCOMPARE(show_hide.count(), 3);
        QCOMPARE(tray.toolTip(), QString("Tarnwick Launcher"));
        tray.exit_action->trigger();
        QVERIFY(!window.isVisible());
    }

    // The derived classes have rows of their own because a type selector in a Qt style sheet also
    // matches subclasses, and they must get the colour of their base.
    void style_sheet_reaches_classes_by_their_names_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("LinkLabel") << "link" << QColor("#B6926E");
        QTest::newRow("NewsLabel, a LinkLabel") << "more news" << QColor("#B6926E");
        QTest::newRow("news date") << "date" << QColor("#A8ACB3");
        QTest::newRow("LabelStatus") << "status" << QColor("#ffffff");
        QTest::newRow("ProgressBarUpdater, a ProgressBar") << "updater" << QColor("#ffffff");
    }

    void style_sheet_reaches_classes_by_their_names()
    {
        QFETCH(QString, widget);
        QFETCH(QColor, colour);
        NewsWidget news;
        // One complete entry is enough to create the row whose title and date labels are examined.
        news.init_news_list(
            nlohmann::json::array({{{"title", "t"}, {"url", "https://e.org"}, {"date", "d"}}}));
        auto* item =
            qobject_cast<NewsItemWidget*>(news.news_listwidget->itemWidget(news.news_listwidget->item(0)));
        LabelStatus status;
        ProgressBarUpdater updater;
        // The last branch takes any other name, which in these rows is only "updater".
        QWidget* target = widget == "link"        ? static_cast<QWidget*>(item->label_title)
                          : widget == "more news" ? static_cast<QWidget*>(news.news_label)
                          : widget == "date"      ? static_cast<QWidget*>(item->label_date)
                          : widget == "status"    ? static_cast<QWidget*>(&status)
                                                  : static_cast<QWidget*>(&updater);
        // Style sheets are applied when a widget is polished, normally just before it is first
        // shown. These widgets are never shown, so it has to be forced before colours are read.
        target->ensurePolished();
        // The style sheet's text colour ends up in the WindowText role of the palette, where it
        // can be read without painting.
        QCOMPARE(target->palette().color(QPalette::WindowText), colour);
        // pixelSize() gives -1 for a font sized in points, so this also proves that the size was
        // set in pixels.
        if (widget == "status")
            QCOMPARE(status.font().pixelSize(), 12);
    }
};

QObject* make_language_switch_test()
{
    return new LanguageSwitchTest;
}

#include "language_switch_test.moc"
