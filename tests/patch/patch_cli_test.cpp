// tarnwick-cli patch and parse-path, run as a real child process.
#include "patch/patch_test_support.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

// Both runs use the same pack file. The second starts from the already patched pack, so its last
// check expects new_pack, not old_pack.
TEST(PatchCli, AppliesAPatchFileAndReportsFailures)
{
    ScratchDir dir;
    const std::string old_pack = random_bytes(100000, 81);
    const std::string new_pack = mutate(old_pack, 82, 5000);
    write_file(dir / "pack.tw", old_pack);
    // 67108864 is 64 MiB, far more than this pack, so the whole new content falls into one window.
    write_file(dir / "p.patch", to_string(make_patch_file(dir.path(), old_pack, new_pack, 67108864)));

    ProcessResult result =
        run_process({TW_CLI_EXE, "patch", (dir / "pack.tw").string(), (dir / "p.patch").string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "pack.tw"), new_pack);

    write_file(dir / "bad.patch", "NOTVCDIFF and more");
    result = run_process({TW_CLI_EXE, "patch", (dir / "pack.tw").string(), (dir / "bad.patch").string()});
    EXPECT_EQ(result.exit_status, 1);
    // Eight bytes are taken as the magic, so "NOTVCDIFF" is quoted without its last F.
    EXPECT_EQ(result.err, "Failed patch file: Failed patch-file format: b'NOTVCDIF'\n");
    EXPECT_EQ(read_file(dir / "pack.tw"), new_pack);
}

TEST(PatchCli, ParsePathPrintsBothNames)
{
    ProcessResult result = run_process({TW_CLI_EXE, "parse-path", "patches/v1v2/pack_v1v2.patch"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "pack: pack\npatch: pack_v1v2.patch\n");
    result = run_process({TW_CLI_EXE, "parse-path", "packs/pack.zip"});
    EXPECT_EQ(result.out, "pack: pack\npatch: (none)\n");
    // With the path left out, any non-zero status will do; the message is not fixed.
    result = run_process({TW_CLI_EXE, "parse-path"});
    EXPECT_NE(result.exit_status, 0);
}

} // namespace
} // namespace tw::test
