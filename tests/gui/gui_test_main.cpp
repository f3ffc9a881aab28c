// Runs every widget test class in one process, on the offscreen platform.
#include "core/config/build_settings.h"
#include "core/locale/locale_manager.h"
#include "core/settings/settings_manager.h"
#include "core/url_manager/url_manager.h"
#include "gui/common/qt_text.h"
#include "gui/look/style_sheet.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

QObject* make_question_test();
QObject* make_links_news_test();
QObject* make_buttons_test();
QObject* make_locale_selector_test();
QObject* make_language_switch_test();
QObject* make_look_test();
QObject* make_taskbar_test();

int main(int argc, char** argv)
{
    // Must come before QApplication, which chooses its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    // Settings live in a temporary folder, so tests do not touch the user's own. This object and
    // the URL manager are locals of main and so outlive each test.
    tw::settings_manager::SettingsManager settings(scratch.filePath("settings.ini").toStdString());
    settings.load();
    settings.set_locale(1);
    tw::url_manager::UrlManager urls(tw::config::build_settings());
    app.setStyleSheet(tw::gui::to_qstring(tw::gui::styleSheet));
    tw::locale::LocaleManager::init_locale();

    int failed = 0;
    for (auto make : {make_question_test, make_links_news_test, make_buttons_test, make_locale_selector_test,
                      make_language_switch_test, make_look_test, make_taskbar_test}) {
        // Each test object is destroyed before the next one is made.
        std::unique_ptr<QObject> test(make());
        failed += QTest::qExec(test.get(), argc, argv);
    }
    // The sum is not returned as it is: an exit status keeps only its low 8 bits, so 256 failures
    // would read as success.
    return failed == 0 ? 0 : 1;
}
