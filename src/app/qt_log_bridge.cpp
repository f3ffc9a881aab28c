// Qt message handler writing to the "qt" logger.
#include "app/qt_log_bridge.h"

#include "core/logging/log.h"

#include <QString>
#include <QtGlobal>

namespace tw::app {
namespace {

void handle_qt_message(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message)
{
    static auto logger = logging::get_logger("qt");
    const std::string text = message.toStdString();
    // The text is passed as an argument, not as the format, so braces in a Qt message are logged
    // as they stand.
    switch (type) {
    case QtDebugMsg:
        logger->debug("{}", text);
        break;
    case QtInfoMsg:
        logger->info("{}", text);
        break;
    case QtWarningMsg:
        logger->warn("{}", text);
        break;
    case QtCriticalMsg:
        logger->error("{}", text);
        break;
    // Qt aborts the program once the handler returns from a fatal message, so this record has to
    // be written here.
    case QtFatalMsg:
        logger->critical("{}", text);
        break;
    }
}

} // namespace

void install_qt_log_bridge()
{
    qInstallMessageHandler(handle_qt_message);
}

} // namespace tw::app
