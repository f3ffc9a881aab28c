/*
 * Runs a diagnostics collection on a worker thread and shows its progress and outcome in a
 * frameless modal dialog. The start button starts the thread, its step signals move the bar, and
 * its finished signal leads to a check of the disk for the archive, which goes to the result
 * callback, or else the work folder does. The thread object holds the collection's options, and
 * the texts and the final check read them back from it. Closing only hides the window, which may
 * block the GUI thread for a limited time; destruction asks the thread to stop and waits without a
 * limit.
 */
#include "gui/diagnostics/diag_window.h"

#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "gui/common/qt_text.h"
#include "gui/common/widgets_log.h"
#include "gui/common/window_placement.h"
#include "gui/widgets/image_button.h"
#include "gui/widgets/justify_label.h"
#include "gui/widgets/settings_label.h"
#include "platform/show_in_folder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>

namespace {

using tw::gui::to_qstring;
namespace fs = std::filesystem;

// The application's wait cursor, switched on the GUI thread whichever thread asks.
tw::threads::CursorHooks gui_wait_cursor()
{
    // Both hooks post to the application object, so the cursor changes run later on its thread, in
    // the order asked. Qt stacks override cursors: each set needs its own restore.
    return {[] {
                QMetaObject::invokeMethod(
                    qApp, [] { QApplication::setOverrideCursor(Qt::WaitCursor); }, Qt::QueuedConnection);
            },
            [] {
                QMetaObject::invokeMethod(
                    qApp, [] { QApplication::restoreOverrideCursor(); }, Qt::QueuedConnection);
            }};
}

void show_in_file_manager(const fs::path& path, bool select)
{
    const std::error_code error =
        select ? tw::platform::show_in_folder(path) : tw::platform::open_folder(path);
    if (error)
        tw::gui::widgets_log()->error("Failed open file manager: {}", error.message());
}

} // namespace

DiagWindow::DiagWindow(QWidget* parent, DiagWindowOptions options)
    : QWidget(parent), m_options(std::move(options))
{
    // A dialog of its parent: the window manager keeps it above the parent and minimises it with it.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(to_qstring(tw::locale::lc(tw::locale::STR::DIAGNOSTIC)));
    setWindowModality(Qt::ApplicationModal);
    if (!m_options.show_result)
        m_options.show_result = show_in_file_manager;
    // The thread comes first: apply_locale() reads the archive path from it and writes into labels
    // that init_ui() creates.
    init_threads();
    init_ui();
    apply_locale();
    QWidget::setVisible(false);
}

DiagWindow::~DiagWindow()
{
    // The window goes with the launcher: the collection is ended, not waited for to its end, and
    // must not report to the window any more.
    diag_thread->disconnect(this);
    diag_thread->request_stop();
    // The thread is a child of this window, and Qt aborts when a running QThread is destroyed, so
    // it must have ended before the children are deleted.
    diag_thread->wait();
}

void DiagWindow::init_threads()
{
    tw::threads::DiagOptions collection =
        m_options.collection ? *m_options.collection : tw::threads::default_diag_options();
    // The hooks are replaced only when both are empty; a caller that sets just one keeps its pair
    // as given.
    if (!collection.cursor.set_wait && !collection.cursor.restore)
        collection.cursor = gui_wait_cursor();
    diag_thread = new tw::threads::DiagThread(std::move(collection), this);
    connect(diag_thread, &tw::threads::DiagThread::step_signal, this, &DiagWindow::on_step);
    connect(diag_thread, &QThread::finished, this, &DiagWindow::open_diag_result);
}

void DiagWindow::init_ui()
{
    setFixedSize(450, 270);

    label_title = new SettingsLabel(this);
    label_title->setObjectName("title");
    label_title->setGeometry(0, 0, 550, 30);

    btn_close = new HeaderButton(to_qstring(tw::config::PATH().CLOSE_ICON_PATH), this);
    btn_close->setGeometry(420, 0, 24, 24);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);

    label_desc1 = new JustifyLabel();
    label_desc2 = new JustifyLabel();
    btn_start = new QPushButton();
    connect(btn_start, &QPushButton::clicked, this, &DiagWindow::run_diag);
    prog_bar = new QProgressBar();
    prog_bar->setFixedSize(300, 22);
    prog_bar->setRange(0, 100);
    prog_bar->setValue(0);

    auto* layout = new QFormLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 0, 10, 0);
    // Pushes the rows below the 30-pixel title strip, which the layout does not manage.
    layout->addItem(new QSpacerItem(0, 40));
    layout->addRow(label_desc1);
    layout->addRow(label_desc2);
    layout->addRow(prog_bar, btn_start);
    label_result = new JustifyLabel();
    layout->addRow(label_result);
    // The title and the close button stay above the layout's widgets.
    label_title->raise();
    btn_close->raise();
}

void DiagWindow::apply_locale()
{
    using tw::locale::lc;
    namespace STR = tw::locale::STR;
    label_title->setText(to_qstring(lc(STR::DIAGNOSTIC)));
    // Only the shown text gets forward slashes: C:\logs\a.zip reads C:/logs/a.zip, while the
    // thread's own path stays as it is.
    QString archive = to_qstring(diag_thread->options().zip_path);
    archive.replace('\\', '/');
    label_desc1->setText(
        to_qstring(tw::locale::fill_placeholders(lc(STR::DIAG_DESC1), {tw::gui::to_std(archive)})));
    label_desc2->setText(to_qstring(lc(STR::DIAG_DESC2)));
    btn_start->setText(to_qstring(lc(STR::DIAG_START)));
    // The task list names the window in the player's language.
    setWindowTitle(to_qstring(lc(STR::DIAGNOSTIC)));
    show_result_text();
}

void DiagWindow::show_result_text()
{
    if (!m_archive_written) {
        label_result->clear();
        return;
    }
    QString archive = to_qstring(diag_thread->options().zip_path);
    archive.replace('\\', '/');
    label_result->setText(to_qstring(tw::locale::fill_placeholders(tw::locale::lc(tw::locale::STR::DIAG_DONE),
                                                                   {tw::gui::to_std(archive)})));
}

void DiagWindow::run_diag()
{
    if (diag_thread->isRunning()) {
        tw::gui::widgets_log()->error("diag_thread is already running");
        return;
    }
    prog_bar->setValue(0);
    m_archive_written = false;
    show_result_text();
    diag_thread->start();
}

void DiagWindow::on_step(int value)
{
    prog_bar->setValue(value);
}

void DiagWindow::open_diag_result()
{
    const auto& collection = diag_thread->options();
    std::error_code ignored;
    // The error_code overloads return false instead of throwing, so a path that cannot be examined
    // counts as missing.
    m_archive_written = fs::exists(collection.zip_path, ignored);
    show_result_text();
    if (m_archive_written)
        m_options.show_result(collection.zip_path, true);
    else if (fs::is_directory(collection.work_dir, ignored))
        m_options.show_result(collection.work_dir, false);
    else
        tw::gui::widgets_log()->error("Failed open_diag_result");
}

void DiagWindow::setVisible(bool visible)
{
    // Only a change from hidden to shown places the window; showing it again while it is visible
    // leaves its position alone.
    if (visible && parentWidget() && !isVisible()) {
        tw::gui::belong_to(*this, *parentWidget());
        tw::gui::centre_on(*this, *parentWidget());
    }
    // Blocks the GUI thread until the collection ends or the limit passes, 3000 ms by default; the
    // window hides either way, and the thread may run on.
    if (!visible && diag_thread->isRunning())
        diag_thread->wait(static_cast<unsigned long>(m_options.hide_wait.count()));
    QWidget::setVisible(visible);
}

void DiagWindow::closeEvent(QCloseEvent* event)
{
    // hide() goes through setVisible(false), so closing also waits for a running collection.
    hide();
    event->accept();
}

void DiagWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
