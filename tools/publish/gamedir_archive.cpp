// Writing packs/gamedir.tw with libzip: entry names with folders, Unix modes kept for Linux clients.
#include "gamedir_archive.h"

#include "core/verification/gamedir.h"
#include "publish_error.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tw::publish {
namespace fs = std::filesystem;

namespace {

// libzip takes a file name as UTF-8 on Windows and as the bytes it is elsewhere.
std::string zip_file_name(const fs::path& path)
{
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// 2000-01-01 12:00 as MS-DOS time and date, written as is: a time converted from local time would make
// the archive depend on the publisher's time zone.
constexpr zip_uint16_t ENTRY_DOS_TIME = 12 << 11;
constexpr zip_uint16_t ENTRY_DOS_DATE = ((2000 - 1980) << 9) | (1 << 5) | 1;

struct Item
{
    std::string name; // relative, "/"-separated; folders end with "/"
    fs::path path;
    fs::perms mode;
};

std::vector<Item> collect(const fs::path& folder)
{
    std::vector<Item> items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        std::string name = fs::relative(it->path(), folder).generic_string();
        // The launcher writes only plain names below game/: anything else would never reach a player.
        if (!main_utils::is_game_entry(fs::is_directory(status) ? name + "/" : name))
            throw PublishError(fmt::format(
                "Not a plain name below game/ in the game folder (the launcher would refuse it): {}", name));
        if (fs::is_directory(status))
            items.push_back({name + "/", it->path(), status.permissions()});
        else if (fs::is_regular_file(status))
            items.push_back({name, it->path(), status.permissions()});
        else
            throw PublishError(fmt::format("Not a regular file in the game folder: {}", it->path().string()));
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    return items;
}

std::string zip_error_text(zip_t* archive)
{
    return zip_strerror(archive);
}

} // namespace

void write_gamedir_archive(const fs::path& folder, const fs::path& archive)
{
    const std::vector<Item> items = collect(folder);
    int code = 0;
    zip_t* zip = zip_open(zip_file_name(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PublishError(fmt::format("Cannot create {}: {}", archive.string(), text));
    }
    auto fail = [&](const std::string& what) {
        const std::string text =
            fmt::format("Cannot add {} to {}: {}", what, archive.string(), zip_error_text(zip));
        zip_discard(zip);
        throw PublishError(text);
    };

    for (const Item& item : items) {
        zip_int64_t index = -1;
        if (item.name.back() == '/') {
            index = zip_dir_add(zip, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_file(zip, zip_file_name(item.path).c_str(), 0, -1);
            if (!source)
                fail(item.path.string());
            index = zip_file_add(zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                fail(item.path.string());
            }
            if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
                fail(item.path.string());
        }
        if (index < 0)
            fail(item.path.string());
        const auto entry = static_cast<zip_uint64_t>(index);
        const auto mode = static_cast<zip_uint32_t>(item.mode) |
                          (item.name.back() == '/' ? 0040000u : 0100000u); // S_IFDIR / S_IFREG
        if (zip_file_set_dostime(zip, entry, ENTRY_DOS_TIME, ENTRY_DOS_DATE, 0) != 0 ||
            zip_file_set_external_attributes(zip, entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            fail(item.path.string());
    }
    if (zip_close(zip) != 0)
        fail("the last entries");
}

} // namespace tw::publish
