// The header row of localised links: support, account, registration.
#pragma once

#include <QWidget>

class HeaderIcon;

class HeaderWidget : public QWidget
{
    Q_OBJECT
public:
    // The row's fixed box; the pictures sit at its right end. Wide enough for the longest language.
    static constexpr int ROW_WIDTH = 380;
    static constexpr int ROW_HEIGHT = 24;

    explicit HeaderWidget(QWidget* parent = nullptr);

    HeaderIcon* support = nullptr;
    HeaderIcon* account = nullptr;
    HeaderIcon* registr = nullptr;

private:
    void init_ui();
};
