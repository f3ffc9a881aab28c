// tarnwick-publish on bad input and failed steps: a clear message, exit 1 (2 for usage), and the tree
// left exactly as the previous release left it.
#include "publish_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// The tests share one pattern: a good release 5 is published into a scratch tree, the tool is run
// again with bad content, bad options or a faulty encoder, and its exit status, error text and
// effect on the tree are checked. SetUp keeps the content in good and the tree's files in before,
// which expect_tree_untouched compares against after a failed run. Cases within a test reuse the
// same tree, so that check also protects the cases that follow.
class PublishFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        good.packs = {{"maps", random_bytes(40000, 7)}};
        good.gamedir_files = {{"game/client.exe", "client"}};
        write_content(dir / "v1", good);
        const auto result =
            run_publish({"--content", (dir / "v1").string(), "--version", "5", "--tree", tree.string()});
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a tree
        // that was never published.
        ASSERT_EQ(result.exit_status, 0) << result.err;
        before = snapshot(tree);
    }

    // Compares the names and bytes of regular files, then looks for leftovers. The suffixes are
    // appended to the tree's own path, so they name siblings such as "tree.publish-new" and not
    // entries inside it, which the snapshot would not see.
    void expect_tree_untouched()
    {
        EXPECT_EQ(snapshot(tree), before);
        for (const char* suffix : {".publish-new", ".publish-work", ".publish-old"})
            EXPECT_FALSE(fs::exists(tree.string() + suffix)) << suffix;
    }

    ScratchDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in declaration
    // order.
    fs::path tree = dir / "tree";
    ContentLayout good;
    std::map<std::string, std::string> before;
};

TEST_F(PublishFailure, BadInputIsRefusedWithItsReason)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& content)> prepare; // on a copy of good content
        std::string version;
        int status;
        std::string message;
    };
    // A version that parses but cannot be released, such as 0, 4 or 5, ends with status 1, while
    // "six" is a usage error and ends with 2.
    const std::vector<Case> cases{
        {"missing content folder", [](const fs::path& c) { fs::remove_all(c); }, "6", 1,
         "Content folder not found"},
        {"pack name with a dash", [](const fs::path& c) { write_file(c / "bad-name.tw", "x"); }, "6", 1,
         "Invalid pack name: bad-name"},
        {"pack name with a dot", [](const fs::path& c) { write_file(c / "a.b.tw", "x"); }, "6", 1,
         "Invalid pack name: a.b"},
        {"stray file", [](const fs::path& c) { write_file(c / "notes.txt", "x"); }, "6", 1,
         "Not a pack file"},
        {"missing game folder", [](const fs::path& c) { fs::remove_all(c / "gamedir"); }, "6", 1,
         "Game folder not found"},
        {"empty game folder",
         [](const fs::path& c) {
             fs::remove_all(c / "gamedir");
             // The empty game/ folder is put back so that the run gets past the "Game folder not
             // found" refusal and reaches the check for files.
             fs::create_directories(c / "gamedir/game");
         },
         "6", 1, "Game folder holds no file"},
        {"game folder file outside game/", [](const fs::path& c) { write_file(c / "gamedir/qt.conf", "x"); },
         "6", 1, "Not a plain name below game/ in the game folder (the launcher would refuse it): qt.conf"},
        {"game folder file named like a device",
         [](const fs::path& c) { write_file(c / "gamedir/game/NUL.txt", "x"); }, "6", 1,
         "Not a plain name below game/ in the game folder (the launcher would refuse it): game/NUL.txt"},
        {"same version", [](const fs::path&) {}, "5", 1,
         "Version 5 is not greater than the tree's current version 5"},
        {"older version", [](const fs::path&) {}, "4", 1, "Version 4 is not greater"},
        {"version zero", [](const fs::path&) {}, "0", 1, "Invalid version: 0"},
        {"version not a number", [](const fs::path&) {}, "six", 2, "--version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path content = dir / "case";
        // write_content deletes the folder before filling it, so what the previous case added or
        // removed does not leak into this one.
        write_content(content, good);
        c.prepare(content);
        const auto result =
            run_publish({"--content", content.string(), "--version", c.version, "--tree", tree.string()});
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        expect_tree_untouched();
    }
}

TEST_F(PublishFailure, UsageErrorsExitWithTwo)
{
    const std::string content = (dir / "v1").string();
    // Any file passes for the build and the key: the options are refused before either is read.
    const std::string file = (dir / "v1/maps.tw").string();
    // A complete set of launcher options, so that the cases built on it fail for what they add and
    // not for something absent.
    const std::vector<std::string> signed_launcher{
        "--content",  content, "--version",          "6",       "--tree",        tree.string(),
        "--launcher", file,    "--launcher-version", "1.0.0.1", "--signing-key", file};
    const auto with = [&](std::vector<std::string> args) {
        // The shared options go in front, which leaves the case's own last argument at args.back()
        // for the failure message below.
        args.insert(args.begin(), signed_launcher.begin(), signed_launcher.end());
        return args;
    };
    // The first two cases give one of --launcher-rollback and --replaces-at-most without the
    // other. The third leaves out --content, and the fourth names a launcher without its version
    // or key.
    const std::vector<std::vector<std::string>> cases{
        with({"--launcher-rollback"}),
        with({"--replaces-at-most", "1.0.2"}),
        {"--version", "6", "--tree", tree.string()},
        {"--content", content, "--version", "6", "--tree", tree.string(), "--launcher", content},
        {"--content", content, "--version", "6", "--tree", tree.string(), "--access-status", "3"},
        {"--content", content, "--version", "6", "--tree", tree.string(), "--history", "0"},
        {"--content", content, "--version", "6", "--tree", tree.string(), "--no-such-option"},
    };
    for (const auto& args : cases) {
        const auto result = run_publish(args);
        EXPECT_EQ(result.exit_status, 2) << args.back() << "\n" << result.err;
        expect_tree_untouched();
    }
    // A rollback's bound is the newest version it may replace: newer than the build it puts back.
    for (const std::string bound : {"1.0.0.1", "1.0.0", "1.0.0.1.x"}) {
        const auto result = run_publish(with({"--launcher-rollback", "--replaces-at-most", bound}));
        EXPECT_EQ(result.exit_status, 1) << bound;
        EXPECT_NE(result.err.find("Invalid --replaces-at-most: " + bound), std::string::npos) << result.err;
        expect_tree_untouched();
    }
    const auto help = run_publish({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("--history"), std::string::npos);
}

TEST_F(PublishFailure, PatchThatDoesNotGiveTheNewPackFailsTheRelease)
{
    // An encoder that diffs the target against itself: a valid VCDIFF stream, but applied to the old
    // pack it cannot give the new one. The tool's own check must catch it before the tree changes.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // The script depends on the order of the tool's xdelta3 arguments: the ninth is taken as the
    // target and the tenth as the output. The real program is called by its full path, because a
    // lookup through PATH would find this script again. The shell needs the braces in ${10}, as
    // $10 would mean $1 followed by a zero.
    write_file(bin / "xdelta3",
               "#!/bin/sh\nexec /usr/bin/xdelta3 -e -f -S none -A -n -s \"$9\" \"$9\" \"${10}\"\n");
    ::chmod((bin / "xdelta3").c_str(), 0755);

    ContentLayout next = good;
    // The new pack is 20004 bytes, the second half of the old 40000 plus "tail", so the packs
    // differ and a patch has to be made.
    next.packs["maps"] = good.packs["maps"].substr(20000) + "tail";
    write_content(dir / "v2", next);
    // The script's folder comes first in PATH, so it is found before the system's xdelta3, while
    // the other programs stay reachable.
    const auto result =
        run_publish({"--content", (dir / "v2").string(), "--version", "6", "--tree", tree.string()},
                    {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("of pack maps"), std::string::npos) << result.err;
    expect_tree_untouched();
}

} // namespace
} // namespace tw::test
