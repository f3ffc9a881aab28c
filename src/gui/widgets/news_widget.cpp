/*
 * Builds the news panel and fills its list from a JSON array. The constructor creates all the
 * fixed widgets through init_ui; init_news_list then replaces the rows, making one item widget for
 * each usable entry among the first MAX_NEWS, and shows the no-news label when no row came out.
 * show_no_news is the path for a failed fetch and keeps headlines that are already there.
 */
#include "gui/widgets/news_widget.h"

#include "core/common/json_text.h"
#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"
#include "gui/common/widgets_log.h"
#include "gui/widgets/community_links.h"
#include "gui/widgets/image_label.h"

#include <nlohmann/json.hpp>

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// A member's text when it is a non-empty string; anything else makes the entry invalid.
QString member_text(const nlohmann::json& item, const char* key)
{
    // A missing member, a value of another type and an empty string all come back as an empty
    // text, so the caller needs just one test.
    const auto found = item.find(key);
    if (found == item.end() || !found->is_string())
        return {};
    return tw::gui::to_qstring(found->get_ref<const std::string&>());
}

std::string member_for_log(const nlohmann::json& item, const char* key)
{
    // Unlike member_text, this keeps the reason for a rejection visible: a missing member reads
    // None, and a number such as 42 is logged as its JSON text.
    const auto found = item.find(key);
    if (found == item.end())
        return "None";
    return found->is_string() ? found->get<std::string>() : found->dump();
}

} // namespace

namespace tw::gui {
QString news_link(const QString& url)
{
    return url + "?utm_source=in_game&utm_medium=launcher&utm_campaign=last_news";
}
} // namespace tw::gui

NewsItemWidget::NewsItemWidget(QWidget* parent)
    : QWidget(parent), label_title(new LinkLabel(this)), label_date(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(1);
    // The bottom margin is part of sizeHint(), which becomes the row height, so it makes the gap
    // between headlines.
    layout->setContentsMargins(0, 0, 0, 18);
    label_title->setObjectName("label_title");
    label_date->setObjectName("label_date");
    // The date comes from the news data too; with the default format QLabel would guess whether it
    // is markup.
    label_date->setTextFormat(Qt::PlainText);
    layout->addWidget(label_title);
    layout->addWidget(label_date);
}

void NewsItemWidget::setTitle(const QString& title, const QString& url)
{
    // This is LinkLabel's own setText, which also fits the size. QLabel's is not virtual, so a
    // call through a QLabel pointer would leave the size alone.
    label_title->setText(title);
    label_title->setLink(url);
}

void NewsItemWidget::setDate(const QString& text)
{
    label_date->setText(text);
}

NoNewsLabel::NoNewsLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName("label_no_news");
    setTextFormat(Qt::PlainText);
    apply_locale();
}

void NoNewsLabel::apply_locale()
{
    setText(tw::gui::to_qstring(tw::locale::lc(tw::locale::STR::NO_NEWS)));
}

NewsWidget::NewsWidget(QWidget* parent) : QWidget(parent)
{
    init_ui();
    show();
}

void NewsWidget::init_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    news_listwidget = new QListWidget(this);
    news_listwidget->setFixedSize(500, 200);
    news_listwidget->setSelectionMode(QAbstractItemView::NoSelection);
    news_listwidget->setFocusPolicy(Qt::NoFocus);
    news_listwidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    news_listwidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(news_listwidget);
    layout->addSpacing(5);
    // Over the list's top left corner, where the first headline would be.
    label_no_news = new NoNewsLabel(news_listwidget);
    // The label is a child of the list and in no layout, so its place and size are set by hand.
    label_no_news->move(0, 0);
    label_no_news->resize(news_listwidget->width(), label_no_news->sizeHint().height());
    label_no_news->hide();

    news_label = new NewsLabel(this);
    layout->addWidget(news_label);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    for (const auto& link : tw::gui::community_links()) {
        auto* icon = new FooterIcon(link.icon_path, link.url, this);
        footer_icons.push_back(icon);
        row->addWidget(icon);
    }
    // The stretch takes the spare width, which keeps the icons together at the start of the row.
    row->addStretch();
    layout->addLayout(row);
}

void NewsWidget::init_news_list(const nlohmann::json& news_list)
{
    const auto log = tw::gui::widgets_log();
    // Checked before the list is cleared, so a value of the wrong type leaves the headlines on
    // display untouched.
    if (!news_list.is_array())
        throw std::invalid_argument("news_list is not an array: " + tw::common::json_excerpt(news_list));
    std::size_t count = news_list.size();
    // The cut comes before the entries are checked: of five entries with the first one invalid,
    // the second and third are shown, and the fourth does not move up.
    if (count > MAX_NEWS) {
        log->warn("Too big news_list, len: {}", count);
        count = MAX_NEWS;
    }
    news_listwidget->clear();
    for (std::size_t i = 0; i < count; ++i) {
        const nlohmann::json& item = news_list[i];
        if (!item.is_object())
            throw std::invalid_argument("news item is not an object: " + tw::common::json_excerpt(item));
        const QString title = member_text(item, "title");
        const QString url = member_text(item, "url");
        const QString date = member_text(item, "date");
        if (title.isEmpty() || url.isEmpty() || date.isEmpty()) {
            log->error("Invalid news_info. title: {}, url: {}, date: {}", member_for_log(item, "title"),
                       member_for_log(item, "url"), member_for_log(item, "date"));
            continue;
        }
        // Created without a parent because setItemWidget() below hands the widget over to the
        // list.
        auto* widget = new NewsItemWidget;
        widget->setTitle(title, tw::gui::news_link(url));
        widget->setDate(date);
        // Giving the list to the constructor appends the item and makes the list its owner;
        // setItemWidget() needs an item that is already in the list.
        auto* list_item = new QListWidgetItem(news_listwidget);
        // The view does not ask the embedded widget for its height. The hint is taken after the
        // title and date are set, since it depends on them.
        list_item->setSizeHint(widget->sizeHint());
        news_listwidget->setItemWidget(list_item, widget);
    }
    // Counts the rows really placed, so an array holding nothing but invalid entries shows the
    // label as well as an empty one.
    label_no_news->setVisible(news_listwidget->count() == 0);
}

void NewsWidget::show_no_news()
{
    if (news_listwidget->count() == 0)
        label_no_news->show();
}
