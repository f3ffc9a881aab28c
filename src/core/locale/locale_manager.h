// Language switching for widgets: the registry of objects that re-apply their texts and images.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::locale {

// A widget that depends on the language derives from its Qt widget class first and from this second.
// Construction registers the object, destruction removes it; GUI thread only.
class LocaleManager
{
public:
    LocaleManager();
    virtual ~LocaleManager();
    LocaleManager(const LocaleManager&) = delete;
    LocaleManager& operator=(const LocaleManager&) = delete;

    // Re-applies the object's texts and images in the current language.
    virtual void apply_locale() = 0;

    // Rebuilds the per-language image paths for the current language, then calls apply_locale() on
    // every registered object in order of creation.
    static void init_locale();

    // The path of a per-language image for the current language; no value for an empty name, an
    // unknown name, or before the first init_locale().
    static std::optional<std::filesystem::path> get_path(std::string_view icon_name);

    // How many objects are registered.
    static std::size_t instance_count();
};

} // namespace tw::locale
