// Texts, widgets and images after the player picks another language, through the real settings store.
#include "core/config/config.h"
#include "core/locale/catalogue.h"
#include "core/locale/locale_manager.h"
#include "core/logging/log.h"
#include "core/settings/settings_manager.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tw::locale;
using tw::settings_manager::SettingsManager;
namespace fs = std::filesystem;

namespace {

// What a localised widget sees when it is told to re-apply its language.
class Widget final : public LocaleManager
{
public:
    void apply_locale() override
    {
        // The text is copied here, so m_text keeps the old language until apply_locale runs again.
        m_text = lc(STR::MORE_NEWS);
        m_image = LocaleManager::get_path(tw::config::PLAY_ICON_NAME);
    }
    std::string m_text;
    std::optional<fs::path> m_image;
};

struct Language
{
    // The value set_locale takes, while `code` is the folder name under LOCALES_DIR and the
    // language shown in the log.
    int index;
    const char* code;
    Message invalid_key;
    const char* can_play;
    const char* more_news;
};

// Russian has index 0 and is the language before any settings are loaded, so starting with English
// makes the first step a real change too.
const Language LANGUAGES[] = {
    {1, "en", {"Error", "Invalid key"}, "Everything is ready to login the game", "MORE NEWS..."},
    {0, "ru", {"Ошибка", "Неверный ключ"}, "Всё готово для входа в игру", "БОЛЬШЕ НОВОСТЕЙ..."},
    {2, "cn", {"错误", "无效的密钥"}, "一切准备就绪，进入游戏", "更多新闻..."},
};

} // namespace

TEST(LanguageChange, TextsFollowTheLanguageAtTheMomentOfLookup)
{
    tw::test::ScratchDir dir;
    SettingsManager settings(dir / "settings.ini");
    settings.load();
    for (const Language& language : LANGUAGES) {
        // No init_locale follows here: the lookups below must follow the stored language by
        // themselves.
        settings.set_locale(language.index);
        EXPECT_EQ(MSG::invalid_key(), language.invalid_key) << language.code;
        EXPECT_EQ(get_text(STATE::CAN_PLAY), language.can_play) << language.code;
        EXPECT_EQ(lc(STR::MORE_NEWS), language.more_news) << language.code;
        // A state without a text gives an empty string in each language, not a text left over from
        // another one.
        EXPECT_EQ(get_text(STATE::LOAD_NEWS), "") << language.code;
        EXPECT_EQ(lc(113), "") << language.code;
    }
}

TEST(LanguageChange, InitLocaleReappliesEveryWidgetWithTheNewTextsAndImages)
{
    tw::test::ScratchDir dir;
    // Logging starts before the first init_locale, because the lines checked at the end are
    // written by those calls.
    tw::logging::setup({dir / "launcher.log"});
    SettingsManager settings(dir / "settings.ini");
    settings.load();
    std::vector<std::unique_ptr<Widget>> widgets;
    // Creating a widget registers it, and these three are the "(3)" expected in the log lines
    // below.
    for (int i = 0; i < 3; ++i)
        widgets.push_back(std::make_unique<Widget>());

    for (const Language& language : LANGUAGES) {
        settings.set_locale(language.index);
        LocaleManager::init_locale();
        const fs::path folder = tw::config::PATH().LOCALES_DIR / language.code;
        for (const auto& widget : widgets) {
            EXPECT_EQ(widget->m_text, language.more_news) << language.code;
            // Each widget stored this path inside apply_locale, so init_locale has to rebuild the
            // paths before it calls the widgets. In the other order a widget would hold the
            // previous language's path.
            EXPECT_EQ(widget->m_image, folder / "login.png") << language.code;
        }
        for (const std::string_view name : tw::config::LOCALE_ICONS_LIST)
            EXPECT_EQ(LocaleManager::get_path(name), folder / std::string(name)) << language.code;
    }
    tw::logging::shutdown();
    const std::string log = tw::test::read_file(dir / "launcher.log");
    for (const Language& language : LANGUAGES) {
        EXPECT_NE(
            log.find(std::string("\tscripts.tools.locale\t[INFO]\tinit_locale (3): ") + language.code + "\n"),
            std::string::npos)
            << log;
    }
}

TEST(LanguageChange, TheStoredLanguageHoldsAfterARestart)
{
    tw::test::ScratchDir dir;
    {
        // The inner scope destroys the first manager before the second one opens the same file,
        // which stands for a restart within one process.
        SettingsManager first_run(dir / "settings.ini");
        first_run.load();
        first_run.set_locale(2);
    }
    SettingsManager second_run(dir / "settings.ini");
    // The first run left Chinese as the language, yet a lookup between construction and load()
    // gives Russian again, so the "出口" below can only come from the file.
    EXPECT_EQ(lc(STR::EXIT), "Выход") << "before the settings are loaded the language is Russian";
    second_run.load();
    EXPECT_EQ(lc(STR::EXIT), "出口");
    // The widget has to exist before init_locale, since only registered objects are called.
    Widget widget;
    LocaleManager::init_locale();
    EXPECT_EQ(widget.m_image, tw::config::PATH().LOCALES_DIR / "cn" / "login.png");
}
