// The patch container as written by the publishing tool and read by the launcher's patcher: windows
// paired by offset, growing and shrinking packs, empty ends.
#include "core/patch/patch_file.h"
#include "patch_writer.h"
#include "publish_fixture.h"
#include "xdelta.h"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Each test writes an old and a new pack into a scratch folder, lets publish::write_patch_file
// build the patch between them, applies it over the old file with patch::file_patch_inplace and
// compares the outcome with the new pack. The chunk size given to the writer must also reach the
// patcher. record_count decodes the eight container bytes from offset 8 as the number of records,
// so it needs a patch of at least 16 bytes.
std::uint64_t record_count(const std::string& patch)
{
    std::uint8_t bytes[8];
    std::copy(patch.begin() + 8, patch.begin() + 16, bytes);
    return patch::decode_int64(std::span<const std::uint8_t, 8>(bytes, 8));
}

TEST(PatchWriter, ContainerAppliedInPlaceGivesTheNewPack)
{
    const std::string base = random_bytes(10000, 11);
    struct Case
    {
        const char* name;
        std::string old_pack;
        std::string new_pack;
        std::uint64_t chunk;
    };
    std::string edited = base;
    // Both replacements keep the length. With 4096-byte windows, offset 100 lies in the first and
    // 9000 in the third, which starts at 8192.
    edited.replace(100, 4, "EDIT");
    edited.replace(9000, 4, "EDIT");
    const std::vector<Case> cases{
        {"same length, edits in first and last window", base, edited, 4096},
        {"grows past the old end: empty windows", base, base + random_bytes(9000, 12), 4096},
        {"shrinks: the file is cut after the last piece", base, base.substr(3000, 5000), 4096},
        {"shifted content across windows", base, "inserted" + base, 3000},
        {"new pack empty: no record", base, "", 4096},
        {"old pack empty", "", base, 4096},
        {"one window for the whole file", base, edited, 1 << 20},
    };
    const publish::XdeltaEncoder encoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "old.tw", c.old_pack);
        write_file(dir / "new.tw", c.new_pack);
        publish::write_patch_file(dir / "old.tw", dir / "new.tw", dir / "p.patch", dir / "work", encoder,
                                  c.chunk);

        const std::string patch = read_file(dir / "p.patch");
        EXPECT_EQ(patch.substr(0, 6), "VCDIFF");
        // One record per started window of the new pack: 10000 bytes at 4096 give 14095 / 4096 =
        // 3, and an empty pack gives 4095 / 4096 = 0.
        EXPECT_EQ(record_count(patch), (c.new_pack.size() + c.chunk - 1) / c.chunk);

        patch::PatchOptions options;
        options.chunk_size = c.chunk;
        ASSERT_TRUE(patch::file_patch_inplace(dir / "old.tw", dir / "p.patch", options));
        EXPECT_EQ(read_file(dir / "old.tw"), c.new_pack);
    }
}

TEST(PatchWriter, LauncherChunkSizeOnAPackLargerThanOneWindow)
{
    // Past 64 MiB the second record must pair with the old pack's second window.
    ScratchDir dir;
    std::string old_pack = random_bytes(patch::CHUNK_SIZE + 300000, 21);
    std::string new_pack = old_pack;
    new_pack.replace(10, 6, "first!");
    // Offset 10 of the second window, mirroring the edit at offset 10 of the first.
    new_pack.replace(patch::CHUNK_SIZE + 10, 7, "second!");
    new_pack += "appended";
    write_file(dir / "old.tw", old_pack);
    write_file(dir / "new.tw", new_pack);
    old_pack.clear();

    const publish::XdeltaEncoder encoder;
    publish::write_patch_file(dir / "old.tw", dir / "new.tw", dir / "p.patch", dir / "work", encoder);
    // Random bytes do not compress, so a patch this small shows that the first window was mostly
    // copied from the old pack.
    EXPECT_LT(fs::file_size(dir / "p.patch"), 1000000u);
    ASSERT_TRUE(patch::file_patch_inplace(dir / "old.tw", dir / "p.patch"));
    EXPECT_EQ(md5_of_file(dir / "old.tw"), md5_of_text(new_pack));
}

} // namespace
} // namespace tw::test
