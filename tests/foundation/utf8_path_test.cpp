// Paths made from UTF-8 text and back, as the launcher's processes hand them to each other: a root under
// a Cyrillic or Chinese folder must stay the same folder on every system.
#include "base/utf8_path.h"
#include "core/web/fetch_channel.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tw;

TEST(Utf8Path, TextNamesTheSameFolderThereAndBack)
{
    const std::string names[] = {"plain", "Игры", "游戏", "R&D ^(x64)! 100% Tarnwick", "Ünïcödé ✓"};
    test::ScratchDir dir;
    for (const std::string& name : names) {
        EXPECT_EQ(utf8_from_path(path_from_utf8(name)), name);

        // Made through the path, found by listing its parent under the same text.
        const fs::path folder = dir.path() / path_from_utf8(name);
        fs::create_directories(folder);
        bool listed = false;
        for (const auto& item : fs::directory_iterator(dir.path()))
            listed = listed || utf8_from_path(item.path().filename()) == name;
        EXPECT_TRUE(listed) << name;

        // The torrent-file fetcher gets its folder as a line of text in another process.
        web_utils::FetchJob job;
        job.torrents_url = "https://127.0.0.1/torrents/";
        job.torrents_dir = folder;
        EXPECT_EQ(web_utils::channel::decode_job(web_utils::channel::encode_job(job)).torrents_dir, folder)
            << name;
    }
}
