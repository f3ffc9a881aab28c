// The registry of localised objects, the language switch and the per-language image paths.
#include "core/config/config.h"
#include "core/locale/locale_manager.h"
#include "core/logging/log.h"
#include "core/settings/current_locale.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using tw::locale::LocaleManager;
namespace fs = std::filesystem;

namespace {

// A localised object that records each apply_locale() it receives.
class Recorder final : public LocaleManager
{
public:
    Recorder(std::vector<int>& calls, int id) : m_calls(calls), m_id(id) {}
    void apply_locale() override { m_calls.push_back(m_id); }

private:
    // Shared by all recorders of a test, so the order of the ids is the order of the calls. The
    // vector must outlive the recorders.
    std::vector<int>& m_calls;
    int m_id;
};

std::string current_code()
{
    // The tests compare with whatever language the process is in, because an earlier test may have
    // changed it.
    return std::string(
        tw::config::LOCALE_LIST[static_cast<size_t>(tw::settings_manager::current_locale_index())].code);
}

} // namespace

TEST(LocaleManager, AppliesToRegisteredObjectsInCreationOrderAndForgetsDestroyedOnes)
{
    std::vector<int> calls;
    auto first = std::make_unique<Recorder>(calls, 1);
    auto second = std::make_unique<Recorder>(calls, 2);
    auto third = std::make_unique<Recorder>(calls, 3);
    // The count covers the whole process, so this holds only while no localised object of another
    // test is alive.
    EXPECT_EQ(LocaleManager::instance_count(), 3u);
    LocaleManager::init_locale();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

    calls.clear();
    // Taking one out of the middle shows that the others keep their order: 1, 3, and then the
    // newcomer 4.
    second.reset();
    auto fourth = std::make_unique<Recorder>(calls, 4);
    LocaleManager::init_locale();
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(LocaleManager::instance_count(), 3u);

    first.reset();
    third.reset();
    fourth.reset();
    EXPECT_EQ(LocaleManager::instance_count(), 0u);
}

TEST(LocaleManager, AnObjectCreatedWhileReapplyingDoesNotBreakTheRound)
{
    // A widget whose apply_locale builds further localised widgets grows the registry mid-round.
    class Spawner final : public LocaleManager
    {
    public:
        explicit Spawner(std::vector<int>& calls) : m_calls(calls) {}
        void apply_locale() override
        {
            m_calls.push_back(0);
            // If the registry is a vector, 64 additions make it move its storage while init_locale
            // is still walking through it.
            for (int i = 0; i < 64; ++i)
                m_children.push_back(std::make_unique<Recorder>(m_calls, i + 1));
        }

    private:
        std::vector<int>& m_calls;
        // Owning the children ties their life to the spawner, which brings the count from 65 back
        // to 0 after the scope.
        std::vector<std::unique_ptr<Recorder>> m_children;
    };
    std::vector<int> calls;
    {
        Spawner spawner(calls);
        LocaleManager::init_locale();
        // Only the first call is checked; whether the new children are called in the same round is
        // left open.
        EXPECT_EQ(calls.front(), 0);
        EXPECT_EQ(LocaleManager::instance_count(), 65u);
    }
    EXPECT_EQ(LocaleManager::instance_count(), 0u);
}

TEST(LocaleManager, NoImagePathBeforeTheFirstInitLocale)
{
    if (!std::getenv("TW_LOCALE_FRESH_PROCESS")) {
        // Other tests of this process may have run init_locale already: ask a fresh process.
        tw::test::ProcessOptions options;
        // The variable sends the child past this branch to the real check, so it does not start
        // another process in turn.
        options.env = {{"TW_LOCALE_FRESH_PROCESS", "1"}};
        const auto result =
            tw::test::run_process({fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=LocaleManager.NoImagePathBeforeTheFirstInitLocale"},
                                  options);
        EXPECT_EQ(result.exit_status, 0) << result.out;
        // A filter that matches no test can also end with exit status 0, so the output must show
        // that one test really passed. The name in the filter has to follow any renaming of this
        // test.
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return;
    }
    for (const std::string_view name : tw::config::LOCALE_ICONS_LIST)
        EXPECT_FALSE(LocaleManager::get_path(name)) << name;
}

TEST(LocaleManager, ImagePathsOfTheCurrentLanguageForKnownNamesOnly)
{
    LocaleManager::init_locale(); // with an empty registry it only rebuilds the paths
    const fs::path folder = tw::config::PATH().LOCALES_DIR / current_code();
    for (const std::string_view name : tw::config::LOCALE_ICONS_LIST) {
        const auto path = LocaleManager::get_path(name);
        // Stops the test on an empty result, as the next line dereferences it.
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(*path, folder / std::string(name));
    }
    // Names must match exactly: another case, a folder in front or a missing extension finds
    // nothing.
    for (const char* name : {"", "bg.png", "LOGIN.PNG", "ru/login.png", "login"})
        EXPECT_FALSE(LocaleManager::get_path(name)) << name;
}

TEST(LocaleManager, InitLocaleLogsTheRegistrySizeAndLanguage)
{
    tw::test::ScratchDir dir;
    tw::logging::setup({dir / "launcher.log"});
    std::vector<int> calls;
    {
        // Both recorders die at the end of this scope, so the first call logs "(2)" and the one
        // after it "(0)".
        Recorder a(calls, 1), b(calls, 2);
        LocaleManager::init_locale();
    }
    LocaleManager::init_locale();
    tw::logging::shutdown();
    const std::string log = tw::test::read_file(dir / "launcher.log");
    EXPECT_NE(log.find("\tscripts.tools.locale\t[INFO]\tinit_locale (2): " + current_code() + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\tscripts.tools.locale\t[INFO]\tinit_locale (0): " + current_code() + "\n"),
              std::string::npos)
        << log;
}
