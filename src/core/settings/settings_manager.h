// The settings store: the user's choices kept in the encrypted record file "settings.ini".
#pragma once

#include "core/records/record_value.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace tw::settings_manager {

using common::RecordMap;
using common::RecordValue;

// The language code of a LOCALE_LIST index ("ru", "en", "cn"). Throws std::out_of_range for any other
// index.
std::string get_locale_value(int index);

// The map every load starts from.
RecordMap default_settings();

// The process's one store. Every operation is atomic with respect to the others; a save happens under
// the same lock. Log lines name the path and keys, never a value.
class SettingsManager final
{
public:
    // Over PATH().SETTINGS_PATH. Constructing a second live instance aborts the process.
    SettingsManager();
    explicit SettingsManager(std::filesystem::path settings_path);
    ~SettingsManager();
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    // The live instance, or nullptr.
    static SettingsManager* instance();

    // Reads the file; never writes it, even when a value was clamped.
    void load();

    // The stored value; none when the map lacks the key.
    RecordValue get(const std::string& key) const;
    // Stores and saves, also when the value did not change.
    void set(const std::string& key, RecordValue value);
    // Drops the key; saves only when it held a value other than none.
    void remove(const std::string& key);
    // The index is the language selector's, so it is not clamped; an index outside LOCALE_LIST throws
    // std::out_of_range and changes nothing.
    void set_locale(int index);

    int locale_index() const;
    std::string locale() const;
    // Whether load() has run.
    bool loaded() const;
    const std::filesystem::path& path() const { return m_path; }

private:
    void save_locked();
    void set_locked(const std::string& key, RecordValue value);

    const std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    RecordMap m_settings;
    int m_locale_index = 0;
    std::string m_locale;
    bool m_loaded = false;
};

} // namespace tw::settings_manager
