// What every widget test needs: a settings store for the language, the URL map, the style sheet, and
// helpers to point the mouse at a widget and to record opened links.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace gui_test {

// Switches the interface language (index of LOCALE_LIST) and re-applies it to every localised widget.
void switch_language(int index);

// Delivers the enter or leave event the application sends when the mouse crosses a widget's edge.
void mouse_enter(QWidget* widget);
void mouse_leave(QWidget* widget);

// The widget as it paints itself.
QImage render(QWidget* widget);
// Tile `k` (from 1) of the strip at `path`, for widgets of `size`.
QImage tile(const QString& path, QSize size, int k);
// A picture of the resource folder.
QString res(const QString& relative);

// Every address handed to the browser while it lives.
class OpenedLinks
{
public:
    OpenedLinks();
    ~OpenedLinks();
    std::vector<std::string> urls;
};

} // namespace gui_test
