// The label of the settings and diagnostics windows: the style sheet selects it by its class name.
#pragma once

#include <QLabel>

class SettingsLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
};
