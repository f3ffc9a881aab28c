// The settings store.
#include "core/settings/settings_manager.h"

#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/records/record_file.h"
#include "core/settings/current_locale.h"
#include "platform/interface_language.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace tw::settings_manager {
namespace {

// Keeps the user's choices in memory and writes the whole map to an encrypted record file after
// changes. The constructor fills the map with defaults and claims the single instance slot; load
// then overlays the stored values and settles the language. The public operations on the map or
// the language take m_mutex, and the helpers ending in _locked expect it to be held already. The
// chosen language lives in the map, in m_locale_index and in m_locale, which load and set_locale
// bring into step. The free functions at the end give the language index to code that has no store
// at hand.
std::atomic<SettingsManager*> g_instance{nullptr};
// Written by load and set_locale under the store's lock, and left alone by the destructor. Being
// atomic, it can be read without that lock.
std::atomic<int> g_kept_locale_index{0};

logging::Logger log()
{
    return logging::get_logger("scripts.tools.settings_manager");
}

// Stored indices outside their list are pulled to its nearest end. A stored value that is not an integer
// at all keeps the default: there is no index to clamp.
void take_index(RecordMap& settings, const std::string& key, const RecordValue& stored, std::size_t list_size)
{
    // With a list of three entries, a stored 7 becomes 2 and a stored -1 becomes 0.
    if (const auto* value = stored.get_if<std::int64_t>())
        settings[key] = std::clamp<std::int64_t>(*value, 0, static_cast<std::int64_t>(list_size) - 1);
}

// The LOCALE_LIST index of the desktop's interface language, when it is one of ours.
std::optional<int> interface_locale_index()
{
    // ISO 639 calls Chinese "zh"; the launcher's own code for it is "cn".
    std::string code = platform::interface_language();
    if (code == "zh")
        code = "cn";
    for (std::size_t i = 0; i < config::LOCALE_LIST.size(); ++i)
        if (config::LOCALE_LIST[i].code == code)
            return static_cast<int>(i);
    return std::nullopt;
}

} // namespace

std::string get_locale_value(int index)
{
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (index < 0 || static_cast<std::size_t>(index) >= config::LOCALE_LIST.size())
        throw std::out_of_range("locale index " + std::to_string(index) + " is not in LOCALE_LIST");
    return std::string(config::LOCALE_LIST[static_cast<std::size_t>(index)].code);
}

RecordMap default_settings()
{
    // The keys here also decide what load accepts: it looks up these and no others in the file.
    return {
        {"locale_index", 0},
        {"download_rate_index", 0},
        {"upload_rate_index", 0},
        {"server_key", nullptr},
        {"to_tray", true},
        {"use_new_download_system", false},
        {"default_server_url", nullptr},
    };
}

SettingsManager::SettingsManager() : SettingsManager(config::PATH().SETTINGS_PATH) {}

SettingsManager::SettingsManager(std::filesystem::path settings_path)
    : m_path(std::move(settings_path)), m_settings(default_settings()), m_locale(get_locale_value(0))
{
    SettingsManager* expected = nullptr;
    // The exchange succeeds only while the slot is empty, so two threads constructing at once
    // cannot both win. The destructor empties the slot, after which a new store may be built.
    if (!g_instance.compare_exchange_strong(expected, this)) {
        std::fputs("SettingsManager constructed twice: there is one settings store per process\n", stderr);
        std::abort();
    }
}

SettingsManager::~SettingsManager()
{
    g_instance.store(nullptr);
}

SettingsManager* SettingsManager::instance()
{
    return g_instance.load();
}

void SettingsManager::load()
{
    std::lock_guard lock(m_mutex);
    log()->info("load settings from {}", m_path.string());
    const std::optional<RecordValue> stored = common::decrypt(m_path);
    const RecordMap* stored_map = stored ? stored->get_if<RecordMap>() : nullptr;
    if (stored_map) {
        // Walking the defaults rather than the file drops unknown keys, and the next save writes
        // the file without them. A key absent from the file keeps what m_settings already holds,
        // on a first load the default.
        for (const auto& [key, default_value] : default_settings()) {
            const auto found = stored_map->find(key);
            if (found == stored_map->end())
                continue;
            if (key == "locale_index")
                take_index(m_settings, key, found->second, config::LOCALE_LIST.size());
            else if (key == "download_rate_index" || key == "upload_rate_index")
                take_index(m_settings, key, found->second, config::RATE_LIST.size());
            else
                m_settings[key] = found->second;
        }
        log()->info("Settings loaded: {}", m_path.string());
    } else {
        log()->error("Failed load settings");
    }
    // Before the player has ever chosen, speak the desktop's language when it is one of ours.
    if (!stored_map || !stored_map->contains("locale_index"))
        if (const auto index = interface_locale_index())
            m_settings["locale_index"] = *index;
    // If the key was removed earlier, operator[] creates it as none, which gives index 0.
    const auto* index = m_settings["locale_index"].get_if<std::int64_t>();
    m_locale_index = index ? static_cast<int>(*index) : 0;
    m_locale = get_locale_value(m_locale_index);
    // Set even when reading failed: the defaults are then in force.
    m_loaded = true;
    g_kept_locale_index = m_locale_index;
}

RecordValue SettingsManager::get(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_settings.find(key);
    // Returns a copy, so the caller's value does not change with later calls. A missing key and a
    // stored none look the same.
    return found == m_settings.end() ? RecordValue{} : found->second;
}

void SettingsManager::set(const std::string& key, RecordValue value)
{
    std::lock_guard lock(m_mutex);
    set_locked(key, std::move(value));
}

// The caller must hold m_mutex. set and set_locale both come here with it locked, and std::mutex
// cannot be locked twice by one thread.
void SettingsManager::set_locked(const std::string& key, RecordValue value)
{
    log()->info("set: {}", key);
    m_settings[key] = std::move(value);
    save_locked();
}

void SettingsManager::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    log()->info("remove: {}", key);
    const auto found = m_settings.find(key);
    if (found == m_settings.end())
        return;
    // Read before erase, which invalidates the iterator. A key that held none already read as none
    // through get, so dropping it needs no save. A removed key comes back with its default in the
    // next process, since the constructor starts from default_settings.
    const bool held_value = !found->second.is_none();
    m_settings.erase(found);
    if (held_value)
        save_locked();
}

void SettingsManager::set_locale(int index)
{
    // Looked up before the lock and before any change, so an index that throws leaves the store as
    // it was.
    std::string code = get_locale_value(index);
    std::lock_guard lock(m_mutex);
    m_locale_index = index;
    m_locale = std::move(code);
    // Before load, the kept index stays as it is, because it describes only stores that were
    // loaded.
    if (m_loaded)
        g_kept_locale_index = index;
    set_locked("locale_index", index);
}

int SettingsManager::locale_index() const
{
    std::lock_guard lock(m_mutex);
    return m_locale_index;
}

std::string SettingsManager::locale() const
{
    std::lock_guard lock(m_mutex);
    return m_locale;
}

bool SettingsManager::loaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

void SettingsManager::save_locked()
{
    // A failed save is only logged: the change stays in memory, and the next successful save
    // writes it with the rest of the map.
    if (common::encrypt(m_path, m_settings))
        log()->info("Settings saved: {}", m_path.string());
    else
        log()->error("Failed to save settings");
}

int current_locale_index()
{
    const SettingsManager* settings = SettingsManager::instance();
    // loaded and locale_index lock separately. m_loaded never returns to false, so the index read
    // second still belongs to a loaded store.
    if (settings == nullptr || !settings->loaded())
        return 0;
    return settings->locale_index();
}

int kept_locale_index()
{
    return g_kept_locale_index.load();
}

} // namespace tw::settings_manager
