// The news panel: up to three headlines with their dates, the link to more news and the community row.
#pragma once

#include "core/locale/locale_manager.h"

#include <nlohmann/json_fwd.hpp>

#include <QLabel>
#include <QWidget>

#include <vector>

class FooterIcon;
class LinkLabel;
class NewsLabel;
class QLabel;
class QListWidget;

class NewsItemWidget : public QWidget
{
    Q_OBJECT
public:
    explicit NewsItemWidget(QWidget* parent = nullptr);

    void setTitle(const QString& title, const QString& url);
    void setDate(const QString& text);

    LinkLabel* label_title;
    QLabel* label_date;
};

// Said in the news list's place when there is nothing to show (the server did not answer, or sent
// nothing that can be shown), rather than an empty frame.
class NoNewsLabel : public QLabel, public tw::locale::LocaleManager
{
    Q_OBJECT
public:
    explicit NoNewsLabel(QWidget* parent = nullptr);
    void apply_locale() override;
};

class NewsWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MAX_NEWS = 3;

    explicit NewsWidget(QWidget* parent = nullptr);

    // Shows the first three entries of the news array that carry a title, an address and a date; other
    // entries are logged and skipped. Throws when an entry is not an object; headlines placed before it
    // stay.
    void init_news_list(const nlohmann::json& news_list);
    // The news could not be fetched: the list says so.
    void show_no_news();

    QListWidget* news_listwidget = nullptr;
    NewsLabel* news_label = nullptr;
    NoNewsLabel* label_no_news = nullptr;
    std::vector<FooterIcon*> footer_icons;

private:
    void init_ui();
};

namespace tw::gui {
// The address a headline opens: the article's with the launcher's campaign query appended as it is.
QString news_link(const QString& url);
} // namespace tw::gui
