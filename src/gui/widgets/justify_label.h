// Justified rich text with word wrap: the diagnostics window's two descriptions (our own texts).
#pragma once

#include <QLabel>

class JustifyLabel : public QLabel
{
    Q_OBJECT
public:
    JustifyLabel();
};
