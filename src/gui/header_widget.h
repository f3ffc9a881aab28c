// The header row of localised links: support, account, registration.
#pragma once

#include <QWidget>

class HeaderIcon;

class HeaderWidget : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderWidget(QWidget* parent = nullptr);

    HeaderIcon* support = nullptr;
    HeaderIcon* account = nullptr;
    HeaderIcon* registr = nullptr;

private:
    void init_ui();
};
