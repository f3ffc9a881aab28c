// The registry of localised objects and the per-language image paths.
#include "core/locale/locale_manager.h"

#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/settings/current_locale.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tw::locale {
namespace {

// Keeps a process-wide list of live localised objects and a map from image name to its path in the
// current language's folder. Constructors and destructors maintain the list, while init_locale()
// refills the map and then notifies the objects. The paths follow a changed language setting only
// after the next init_locale().
logging::Logger log()
{
    static const logging::Logger logger = logging::get_logger("scripts.tools.locale");
    return logger;
}

std::vector<LocaleManager*>& instances()
{
    static std::vector<LocaleManager*> registry;
    return registry;
}

std::map<std::string, std::filesystem::path, std::less<>>& locale_data()
{
    static std::map<std::string, std::filesystem::path, std::less<>> data;
    return data;
}

std::string_view current_locale_code()
{
    const int index = settings_manager::current_locale_index();
    const bool known = index >= 0 && index < static_cast<int>(config::LOCALE_LIST.size());
    // An index outside the list falls back to its first language, so LOCALE_LIST must not be
    // empty.
    return config::LOCALE_LIST[known ? static_cast<size_t>(index) : 0].code;
}

} // namespace

LocaleManager::LocaleManager()
{
    // Only the pointer is stored: the derived part does not exist yet, so apply_locale() cannot be
    // called from here.
    instances().push_back(this);
}

LocaleManager::~LocaleManager()
{
    auto& registry = instances();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

void LocaleManager::init_locale()
{
    const std::string_view code = current_locale_code();
    log()->info("init_locale ({}): {}", instances().size(), code);

    auto& data = locale_data();
    // The map is refilled before the loop below, so that get_path() called inside an
    // apply_locale() already answers for the new language.
    data.clear();
    const std::filesystem::path folder = config::PATH().LOCALES_DIR / std::string(code);
    for (const std::string_view name : config::LOCALE_ICONS_LIST)
        data.emplace(std::string(name), folder / std::string(name));

    // By index: an apply_locale() that creates or destroys a localised widget changes the registry.
    auto& registry = instances();
    // The size is read again on each turn, so objects appended during the loop are visited too.
    for (size_t i = 0; i < registry.size(); ++i)
        registry[i]->apply_locale();
}

std::optional<std::filesystem::path> LocaleManager::get_path(std::string_view icon_name)
{
    if (icon_name.empty())
        return std::nullopt;
    const auto& data = locale_data();
    const auto found = data.find(icon_name);
    if (found == data.end())
        return std::nullopt;
    return found->second;
}

std::size_t LocaleManager::instance_count()
{
    return instances().size();
}

} // namespace tw::locale
