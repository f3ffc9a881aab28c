#include "gui/common/busy_cursor.h"

#include <QApplication>
#include <QCursor>
#include <QThread>

namespace tw::gui {
namespace {

// Runs `change` on the GUI thread: at once when called there, otherwise queued in calling order.
void on_gui_thread(void (*change)())
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        change();
    else
        QMetaObject::invokeMethod(app, change, Qt::QueuedConnection);
}

} // namespace

threads::CursorHooks busy_cursor_hooks()
{
    return {[] { on_gui_thread([] { QApplication::setOverrideCursor(Qt::WaitCursor); }); },
            [] { on_gui_thread([] { QApplication::restoreOverrideCursor(); }); }};
}

} // namespace tw::gui
