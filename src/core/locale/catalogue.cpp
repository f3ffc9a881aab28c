// The catalogue as shown (support link filled once), the lookup in the current language, MSG.
#include "core/locale/catalogue.h"

#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/locale/catalogue_table.h"
#include "core/settings/current_locale.h"

#include <algorithm>

namespace tw::locale {
namespace {

// The texts that carry the "contact support" link; its address is a build setting.
constexpr std::array SUPPORT_LINK_CODES = {static_cast<int>(STATE::CRITICAL_ERROR),
                                           static_cast<int>(STATE::FAILED_SERVER_ACCESS)};

// Expands the raw rows into owned strings for all three languages at once, so a change of language
// only changes the index used for lookup and needs no rebuild.
std::map<int, CatalogueEntry> build_catalogue()
{
    const std::string& support_url = config::build_settings().support_url;
    std::map<int, CatalogueEntry> entries;
    for (const CatalogueRow& row : catalogue_table()) {
        CatalogueEntry entry{std::string(row.name), {}};
        // Only the listed codes go through the placeholder filling here. Any other text keeps its
        // "{}" for the caller that later supplies the value.
        const bool has_link = std::find(SUPPORT_LINK_CODES.begin(), SUPPORT_LINK_CODES.end(), row.code) !=
                              SUPPORT_LINK_CODES.end();
        for (size_t i = 0; i < row.texts.size(); ++i)
            entry.texts[i] =
                has_link ? fill_placeholders(row.texts[i], {support_url}) : std::string(row.texts[i]);
        // emplace keeps the first row of a code, so a later row with the same code is ignored.
        entries.emplace(row.code, std::move(entry));
    }
    return entries;
}

Message message(int title, int text)
{
    return {lc(title), lc(text)};
}

// Fills the text only; a "{}" in the title would stay as it is.
Message message(int title, int text, std::string_view value)
{
    return {lc(title), fill_placeholders(lc(text), {value})};
}

} // namespace

const std::map<int, CatalogueEntry>& catalogue()
{
    // The static is initialised on the first call, so the support address is read from the build
    // settings once and stays fixed for the rest of the run.
    static const std::map<int, CatalogueEntry> entries = build_catalogue();
    return entries;
}

std::string lc_in(int code, int locale_index)
{
    // The index is checked while still signed, since a negative one cast to size_t would become a
    // huge position. A bad index and an unknown code both end in an empty string instead of an
    // exception.
    if (locale_index < 0 || locale_index >= static_cast<int>(config::LOCALE_LIST.size()))
        return {};
    const auto found = catalogue().find(code);
    if (found == catalogue().end())
        return {};
    return found->second.texts[static_cast<size_t>(locale_index)];
}

std::string lc(int code)
{
    return lc_in(code, settings_manager::current_locale_index());
}

// One pass from left to right. For "{} of {}" with "5" and "9", the first match at 0 adds "5" and
// moves from to 2; the match at 6 adds " of " and "9" and moves from to 8, giving "5 of 9".
// Surplus values are ignored.
std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> values)
{
    constexpr std::string_view placeholder = "{}";
    std::string out;
    out.reserve(text.size());
    auto value = values.begin();
    size_t from = 0;
    for (size_t at = text.find(placeholder); at != std::string_view::npos && value != values.end();
         at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out.append(*value++);
        // The search resumes in the original text behind the placeholder, so a "{}" inside an
        // inserted value is not filled.
        from = at + placeholder.size();
    }
    // Copies what follows the last replacement, or the whole text when nothing was replaced.
    out.append(text, from);
    return out;
}

namespace MSG {
Message not_connect_server()
{
    return message(STR::NOT_CONNECT_SERVER_TITLE, STR::NOT_CONNECT_SERVER_TEXT);
}
Message not_verify_ssl()
{
    return message(STR::NOT_VERIFY_SSL_TITLE, STR::NOT_VERIFY_SSL_TEXT);
}
Message not_last_launcher_version()
{
    return message(STR::NOT_LAST_LAUNCHER_VERSION_TITLE, STR::NOT_LAST_LAUNCHER_VERSION_TEXT);
}
Message not_last_game_version()
{
    return message(STR::NOT_LAST_GAME_VERSION_TITLE, STR::NOT_LAST_GAME_VERSION_TEXT);
}
Message not_last_game_version_with_sizes(std::int64_t download_mb, std::int64_t disk_mb)
{
    auto [title, text] = not_last_game_version();
    // Values are matched by position, so every translation must name the download size before the
    // disk size. The std::to_string temporaries live until the end of this statement, long enough
    // for the views in the list.
    text += "\n" + fill_placeholders(lc(STR::UPDATE_SIZES_TEXT),
                                     {std::to_string(download_mb), std::to_string(disk_mb)});
    return {title, text};
}
Message not_enough_space(std::int64_t disk_mb, std::int64_t free_mb)
{
    // The needed space fills the first "{}" and the free space the second, in each language.
    return {lc(STR::ERROR_TITLE), fill_placeholders(lc(STR::NOT_ENOUGH_SPACE_TEXT),
                                                    {std::to_string(disk_mb), std::to_string(free_mb)})};
}
Message cancel_update()
{
    return message(STR::CANCEL_UPDATE_TITLE, STR::CANCEL_UPDATE_TEXT);
}
Message key_accepted(std::string_view server_url)
{
    return message(STR::KEY_ACCEPTED_TITLE, STR::KEY_ACCEPTED_TEXT, server_url);
}
Message default_server()
{
    // The first release server is the default one.
    return message(STR::DEFAULT_SERVER_TITLE, STR::DEFAULT_SERVER_TEXT,
                   config::build_settings().default_server_urls.front());
}
Message invalid_key()
{
    return message(STR::ERROR_TITLE, STR::INVALID_KEY_TEXT);
}
Message empty_key()
{
    return message(STR::ERROR_TITLE, STR::EMPTY_KEY_TEXT);
}
Message apply_and_restart()
{
    return message(STR::APPLY_AND_RESTART_TITLE, STR::APPLY_AND_RESTART_TEXT);
}
Message failed_run_game()
{
    return message(STR::ERROR_TITLE, STR::FAILED_RUN_GAME_TEXT);
}
Message permission_denied(std::string_view file_path)
{
    return message(STR::ERROR_TITLE, STR::PERMISSION_DENIED_TEXT, file_path);
}
Message main_os_error()
{
    return message(STR::MAIN_TITLE, STR::MAIN_OS_ERROR_TEXT);
}
Message main_error()
{
    return message(STR::MAIN_TITLE, STR::MAIN_ERROR_TEXT);
}
// Takes the language from the argument and does not consult the current-language setting, unlike
// the overload without parameters.
Message main_os_error(int locale_index)
{
    return {lc_in(STR::MAIN_TITLE, locale_index), lc_in(STR::MAIN_OS_ERROR_TEXT, locale_index)};
}
Message main_error(int locale_index)
{
    return {lc_in(STR::MAIN_TITLE, locale_index), lc_in(STR::MAIN_ERROR_TEXT, locale_index)};
}
} // namespace MSG

} // namespace tw::locale
