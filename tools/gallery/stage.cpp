/*
 * The constructor does all the work: it sets the background, then creates each control as a child
 * either of the widget itself or of `content`, a plain child of the same size. The window buttons
 * and the patch image hang on the widget directly, so hiding `content` leaves them in place. No
 * signals are connected here, and Qt's parent ownership deletes the children.
 */
#include "stage.h"

#include "core/config/config.h"
#include "gui/common/qt_text.h"
#include "gui/look/picture.h"
#include "gui/widgets/header_widget.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/locale_combo_box.h"
#include "gui/widgets/news_widget.h"
#include "gui/widgets/patch_image.h"
#include "gui/widgets/progress_widgets.h"

#include <QLabel>

Stage::Stage()
{
    using tw::gui::to_qstring;
    const auto& path = tw::config::PATH();
    tw::gui::set_window_background(*this, to_qstring(path.BACKGROUND_IMAGE_PATH));
    setAutoFillBackground(true);

    content = new QWidget(this);
    // Read once: a later resize of the stage does not reach `content`.
    content->setFixedSize(size());
    settings = new HeaderButton(to_qstring(path.SETTINGS_ICON_PATH), this);
    settings->move(785, 30);
    minimize = new HeaderButton(to_qstring(path.MINIMIZE_ICON_PATH), this);
    minimize->move(825, 30);
    close = new HeaderButton(to_qstring(path.CLOSE_ICON_PATH), this);
    close->move(865, 30);
    play = new PlayButton(std::string(tw::config::PLAY_ICON_NAME), content);
    play->move(720, 550);
    pause = new DownloadButton(to_qstring(path.PAUSE_ICON_PATH), content);
    // Pause and resume share the spot of the play button, so both start hidden and only play shows
    // there.
    pause->move(720, 550);
    pause->hide();
    resume = new DownloadButton(to_qstring(path.RESUME_ICON_PATH), content);
    resume->move(720, 550);
    resume->hide();
    prog_bar = new ProgressBar(content);
    prog_bar->move(50, 550);
    prog_bar_updater = new ProgressBarUpdater(content);
    prog_bar_updater->move(50, 575);
    label_status = new LabelStatus(content);
    label_status->move(55, 550);
    label_version = new QLabel(QString("ver. %1").arg(to_qstring(tw::config::LAUNCHER_VERSION)), content);
    label_version->setObjectName("label_version");
    label_version->move(50, 620);
    header = new HeaderWidget(content);
    header->move(450, 100);
    locales = new LocaleComboBox(content);
    locales->move(840, 105);
    news = new NewsWidget(content);
    news->move(50, 200);
    // Created last: Qt stacks a new sibling above the earlier ones, `content` included.
    patch = new PatchImage(this);
}
