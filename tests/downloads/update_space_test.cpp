// The room an update needs, from real files on a scratch disk.
#include "core/downloads/update_space.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

namespace tw::download_manager {
namespace {

namespace fs = std::filesystem;

struct SpaceCase
{
    const char* name;
    std::vector<std::string> file_list;
    std::map<std::string, std::int64_t> archive_sizes;
    std::map<std::string, std::int64_t> installed; // pack file name -> bytes on disk
    std::map<std::string, std::int64_t> archives;  // archive name -> bytes already in the zip folder
    bool keeps_archives;
    std::int64_t download_bytes;
    std::int64_t disk_bytes;
};

TEST(UpdateSpace, CountsTheLargestMomentOfTheUpdate)
{
    const SpaceCase cases[] = {
        {"new pack", {"packs/base"}, {{"base.zip", 1000}}, {}, {}, false, 1000, 2000},
        // The new copy is written whole beside the old one before it replaces it.
        {"pack replacing a smaller one",
         {"packs/base"},
         {{"base.zip", 1000}},
         {{"base.tw", 600}},
         {},
         false,
         1000,
         2000},
        {"pack replacing a larger one",
         {"packs/base"},
         {{"base.zip", 1000}},
         {{"base.tw", 3000}},
         {},
         false,
         1000,
         2000},
        {"pack replacing one of its size",
         {"packs/base"},
         {{"base.zip", 1000}},
         {{"base.tw", 1000}},
         {},
         false,
         1000,
         2000},
        // One at a time: the growth of both, plus the larger of the two moments beside an old copy.
        {"two replacements",
         {"packs/base", "packs/maps"},
         {{"base.zip", 1000}, {"maps.zip", 500}},
         {{"base.tw", 400}, {"maps.tw", 500}},
         {},
         false,
         1500,
         1500 + 600 + 0 + 500},
        {"patch",
         {"patches/2/base_2.patch"},
         {{"base_2.patch.zip", 300}},
         {{"base.tw", 5000}},
         {},
         false,
         300,
         600},
        {"archive kept from an earlier run",
         {"packs/base"},
         {{"base.zip", 1000}},
         {{"base.tw", 800}},
         {{"base.zip", 1000}},
         true,
         0,
         1000},
        {"unknown size", {"packs/base"}, {}, {{"base.tw", 800}}, {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        test::ScratchDir dir;
        const fs::path zip_dir = dir / "temp" / "zip";
        const fs::path packs_dir = dir / "packs";
        fs::create_directories(zip_dir);
        fs::create_directories(packs_dir);
        for (const auto& [name, size] : c.installed)
            test::write_file(packs_dir / name, std::string(static_cast<size_t>(size), 'p'));
        for (const auto& [name, size] : c.archives)
            test::write_file(zip_dir / name, std::string(static_cast<size_t>(size), 'z'));
        const UpdateSpace space =
            measure_update_space(c.file_list, c.archive_sizes, zip_dir, packs_dir, c.keeps_archives);
        EXPECT_EQ(space.download_bytes, c.download_bytes) << c.name;
        EXPECT_EQ(space.disk_bytes, c.disk_bytes) << c.name;
        EXPECT_GT(space.free_bytes, 0) << c.name;
    }
}

} // namespace
} // namespace tw::download_manager
