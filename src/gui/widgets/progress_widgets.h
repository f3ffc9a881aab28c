// The status line and the two progress bars of the main window.
#pragma once

#include <QLabel>
#include <QProgressBar>

class LabelStatus : public QLabel
{
    Q_OBJECT
public:
    explicit LabelStatus(QWidget* parent = nullptr);
    // Links of the text (the support desk in an error) take the launcher's link colour.
    void setText(const QString& text);
    static QString with_link_colour(const QString& text);
};

// A bar without text of its own: the status line lies on it.
class ProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
};

// The update worker's bar, captioned "Updating files: N%" in the language of the moment of each value.
class ProgressBarUpdater : public ProgressBar
{
    Q_OBJECT
public:
    explicit ProgressBarUpdater(QWidget* parent = nullptr);
    void setValue(int val);

    LabelStatus* label;
};
