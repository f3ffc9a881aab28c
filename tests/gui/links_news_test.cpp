// Links open only web pages; the news panel shows server text as text; icons brighten under the mouse.
#include "gui_fixture.h"

#include "core/url_manager/url_manager.h"
#include "gui/common/open_link.h"
#include "gui/common/qt_text.h"
#include "gui/widgets/image_label.h"
#include "gui/widgets/news_widget.h"

#include <nlohmann/json.hpp>

#include <QListWidget>
#include <QTest>

using gui_test::OpenedLinks;
using nlohmann::json;

namespace {

// A braced list whose elements are all pairs starting with a string becomes a JSON object and not
// an array.
json item(const char* title, const char* url, const char* date)
{
    return {{"title", title}, {"url", url}, {"date", date}};
}

// The headline is held by the widget placed on each row, not by the list item, so it is read
// through itemWidget.
QStringList shown_titles(const NewsWidget& news)
{
    QStringList titles;
    for (int i = 0; i < news.news_listwidget->count(); ++i) {
        auto* widget =
            qobject_cast<NewsItemWidget*>(news.news_listwidget->itemWidget(news.news_listwidget->item(i)));
        titles << widget->label_title->text();
    }
    return titles;
}

// The query the panel adds to a headline's address before opening it.
const char* const CAMPAIGN = "?utm_source=in_game&utm_medium=launcher&utm_campaign=last_news";

} // namespace

class LinksNewsTest : public QObject
{
    Q_OBJECT
private slots:
    // Only http and https with a host may open. The scheme is compared without regard to case, and
    // an address without one is refused, not completed by a guess.
    void open_link_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.org/news/1?a=b" << true;
        QTest::newRow("http") << "http://example.org/" << true;
        QTest::newRow("scheme in capitals") << "HTTPS://example.org/x" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "steam://run/1" << false;
        QTest::newRow("smb share") << "smb://host/share" << false;
        QTest::newRow("no scheme") << "example.org/page" << false;
        // An accepted scheme is not enough: with three slashes the host is empty and the rest is
        // only a path.
        QTest::newRow("no host") << "http:///etc/passwd" << false;
        QTest::newRow("empty") << "" << false;
    }

    void open_link()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        // Stands in for the browser, so nothing is really opened and the calls can be counted.
        OpenedLinks links;
        QCOMPARE(tw::gui::open_link(url), opened);
        // The return value and the actual opening must agree: one recorded address when true, none
        // when false.
        QCOMPARE(links.urls.size(), size_t(opened ? 1 : 0));
    }

    void headline_markup_stays_text_and_any_button_opens_its_link()
    {
        NewsWidget news;
        news.init_news_list(json::array({item("<b>Bold</b> & <a href='file:///x'>link</a>",
                                              "https://example.org/a?lang=en", "<i>01.02.2024</i>")}));
        auto* widget =
            qobject_cast<NewsItemWidget*>(news.news_listwidget->itemWidget(news.news_listwidget->item(0)));
        QVERIFY(widget);
        // A label left on automatic format would show such text as rich text. This check matters
        // because text() returns the same source string in either format, so the comparisons below
        // could not tell the difference.
        QCOMPARE(widget->label_title->textFormat(), Qt::PlainText);
        QCOMPARE(widget->label_date->textFormat(), Qt::PlainText);
        QCOMPARE(widget->label_title->text(), QString("<b>Bold</b> & <a href='file:///x'>link</a>"));
        QCOMPARE(widget->label_date->text(), QString("<i>01.02.2024</i>"));

        OpenedLinks links;
        // The right button is used to show that a link does not depend on the left one.
        QTest::mouseClick(widget->label_title, Qt::RightButton);
        QCOMPARE(links.urls,
                 std::vector<std::string>{std::string("https://example.org/a?lang=en") + CAMPAIGN});
    }

    void news_list_data()
    {
        // Lists travel as JSON text, since a column type must be known to Qt's meta-type system,
        // and are parsed again in the test.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("titles");
        const json a = item("A", "https://e.org/a", "1"), b = item("B", "https://e.org/b", "2"),
                   c = item("C", "https://e.org/c", "3"), d = item("D", "https://e.org/d", "4");
        QTest::newRow("five: first three")
            << QString::fromStdString(json{a, b, c, d, d}.dump()) << QStringList{"A", "B", "C"};
        QTest::newRow("empty date skipped, order kept")
            << QString::fromStdString(json{a, item("X", "https://e.org/x", ""), c}.dump())
            << QStringList{"A", "C"};
        // The list is cut to its first three entries, A, X and C, before they are checked. X has
        // no date and is dropped, leaving two headlines; D is not pulled up to fill the gap.
        QTest::newRow("cut before check: later entries do not move up")
            << QString::fromStdString(json{a, json{{"title", "X"}, {"url", "https://e.org/x"}}, c, d}.dump())
            << QStringList{"A", "C"};
        // A number as the title drops that entry alone, without an exception, and the one before
        // it stays.
        QTest::newRow("non-text member is invalid")
            << QString::fromStdString(
                   json{item("A", "https://e.org/a", "1"), json{{"title", 5}, {"url", "u"}, {"date", "d"}}}
                       .dump())
            << QStringList{"A"};
        QTest::newRow("empty list clears") << "[]" << QStringList{};
    }

    void news_list()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, titles);
        NewsWidget news;
        // An earlier headline is loaded first, so each row also proves that a new list replaces
        // the old one. Without it the empty list would pass even if nothing were cleared.
        news.init_news_list(json::array({item("Old", "https://e.org/old", "0")}));
        news.init_news_list(json::parse(list.toStdString()));
        QCOMPARE(shown_titles(news), titles);
    }

    void entry_that_is_no_object_fails_and_keeps_earlier_headlines()
    {
        NewsWidget news;
        // The entries are handled in order: A is already on show when the plain string "junk"
        // throws. This differs from an object with bad members, which is only skipped.
        QVERIFY_EXCEPTION_THROWN(news.init_news_list(json{item("A", "https://e.org/a", "1"), "junk"}),
                                 std::exception);
        QCOMPARE(shown_titles(news), QStringList{"A"});
    }

    void community_row_links_in_order()
    {
        // Uses the URL manager that main builds before running any test.
        const auto& urls = tw::url_manager::UrlManager::existing();
        NewsWidget news;
        // Checked before the loop, because a failure returns here and keeps the indexing below
        // within range.
        QCOMPARE(news.footer_icons.size(), size_t(6));
        // The order matters: the icon at each position must carry the address at the same position
        // here.
        const std::string expected[] = {urls.VK_URL,     urls.TG_URL,      urls.DISCORD_URL,
                                        urls.RUTUBE_URL, urls.YOUTUBE_URL, urls.FB_URL};
        for (size_t i = 0; i < 6; ++i)
            QCOMPARE(news.footer_icons[i]->link(), tw::gui::to_qstring(expected[i]));
        QCOMPARE(news.news_label->link(), tw::gui::to_qstring(urls.MORE_NEWS_URL));
    }

    void icons_brighten_under_the_mouse_data()
    {
        // The icon is chosen by a word, since the test must build a different class for each row.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qreal>("outside");
        QTest::addColumn<qreal>("inside");
        // Community buttons read as buttons at rest, not as disabled ones.
        QTest::newRow("footer") << "footer" << 0.6 << 1.0;
        QTest::newRow("header") << "header" << 0.75 << 1.0;
    }

    void icons_brighten_under_the_mouse()
    {
        QFETCH(QString, kind);
        QFETCH(qreal, outside);
        QFETCH(qreal, inside);
        std::unique_ptr<ImageLabel> icon;
        if (kind == "footer")
            icon = std::make_unique<FooterIcon>(gui_test::res("vk.png"), "https://e.org");
        else
            icon = std::make_unique<HeaderIcon>("support.png", "https://e.org");
        // Makes sure a picture was really loaded, so the opacity checks are not made on an empty
        // icon.
        QVERIFY(!icon->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(icon->opacity(), outside);
        QCOMPARE(icon->cursor().shape(), Qt::PointingHandCursor);
        gui_test::mouse_enter(icon.get());
        QCOMPARE(icon->opacity(), inside);
        gui_test::mouse_leave(icon.get());
        // Leaving must bring back the resting value exactly, so the brightening does not build up
        // or stick.
        QCOMPARE(icon->opacity(), outside);
    }

    void link_label_grows_with_its_text()
    {
        LinkLabel label;
        label.setText("short");
        // The width is measured between the two texts, so the growth must come from setText
        // itself.
        const int narrow = label.width();
        label.setText("a considerably longer headline");
        QVERIFY(label.width() > narrow);
        // No layout holds this label, so it has to resize itself; otherwise a longer text would be
        // cut off at the old width.
        QCOMPARE(label.size(), label.sizeHint());
    }
};

QObject* make_links_news_test()
{
    return new LinksNewsTest;
}

#include "links_news_test.moc"
