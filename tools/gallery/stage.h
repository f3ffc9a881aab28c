// A window-sized backdrop with the widgets at the main window's places, to photograph them in context.
#pragma once

#include <QWidget>

class DownloadButton;
class HeaderButton;
class HeaderWidget;
class LabelStatus;
class LocaleComboBox;
class NewsWidget;
class PatchImage;
class PlayButton;
class ProgressBar;
class ProgressBarUpdater;
class QLabel;

class Stage : public QWidget
{
public:
    Stage();

    QWidget* content;
    HeaderButton* settings;
    HeaderButton* minimize;
    HeaderButton* close;
    PlayButton* play;
    DownloadButton* pause;
    DownloadButton* resume;
    ProgressBar* prog_bar;
    ProgressBarUpdater* prog_bar_updater;
    LabelStatus* label_status;
    QLabel* label_version;
    HeaderWidget* header;
    LocaleComboBox* locales;
    NewsWidget* news;
    PatchImage* patch;
};
