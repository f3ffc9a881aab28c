// Folder maintenance on real folders: results, what is left on disk, and the log lines.
#include "base/errors.h"
#include "common/common_support.h"
#include "core/common/folders.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// dir: f1, f2, sub/inner
fs::path make_filled(const test::ScratchDir& scratch, const std::string& name = "dir")
{
    // The layout is the same for any name: two files at the top and one a level down, so both
    // plain files and a filled subfolder get deleted. Calling it again with the same name refills
    // a cleared folder, because create_directories accepts folders that already exist.
    const fs::path dir = scratch / name;
    fs::create_directories(dir / "sub");
    test::write_file(dir / "f1", "1");
    test::write_file(dir / "f2", "2");
    test::write_file(dir / "sub" / "inner", "3");
    return dir;
}

} // namespace

TEST(Folders, EntriesThatCannotBeDeletedAreReported)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    const auto dir = make_filled(scratch);
    // Declared after scratch and therefore destroyed before it, while the pinned file still
    // exists. When ok() is false the file could be deleted like any other and none of the
    // expectations below would hold, hence the skip.
    const test::Immutable pinned(dir / "f1");
    if (!pinned.ok())
        GTEST_SKIP() << "chattr +i is not available here";
    EXPECT_FALSE(common::remove_file(dir / "f1"));
    EXPECT_EQ(log.count_starting("Failed remove_file: Operation not permitted: '" + (dir / "f1").string()), 1)
        << log.text();
    // The result is an optional with three states: true, false, and nullopt for a missing folder.
    // It is compared with == because a plain truth test would only ask whether a value is present.
    EXPECT_EQ(common::clear_directory(dir), false);
    EXPECT_EQ(log.count_starting("Failed clear_directory: " + (dir / "f1").string() + " | "), 1)
        << log.text();
    EXPECT_FALSE(fs::exists(dir / "f2")) << "the clearing goes on past a failure";
    EXPECT_FALSE(fs::exists(dir / "sub"));
    // Unlike clear_directory, this returns true although f1 could not be deleted. The failure
    // shows only in the log, so a caller can't learn of it from the result.
    EXPECT_TRUE(common::clear_directory_keep_files(dir, {}));
    EXPECT_EQ(log.count_starting("Failed clear_directory_keep_files: " + (dir / "f1").string() + " | "), 1);
    EXPECT_FALSE(common::remove_directory(dir));
    EXPECT_EQ(log.count_starting("Failed remove_dir: "), 1) << log.text();
}

TEST(Folders, TryMakedirsCreatesParentsAndWarnsAboutExistingFolders)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    const auto deep = scratch / "a/b/c";
    const auto other = scratch / "x";
    // One call takes several paths and makes the missing parents of each: a and a/b come into
    // being on the way to a/b/c.
    common::try_makedirs(deep, other);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(fs::is_directory(other));
    // The second call finds the folder in place. That gives a warning and no exception, unlike a
    // file standing in the way.
    common::try_makedirs(deep);
    EXPECT_TRUE(log.has("WARNING", "directory is already exists: " + deep.string())) << log.text();
    EXPECT_TRUE(log.has("INFO", "try_makedirs: " + deep.string() + ", " + other.string())) << log.text();
}

TEST(Folders, CreatingAFolderWhereAFileStandsRaisesAnOsError)
{
    test::ScratchDir scratch;
    test::write_file(scratch / "file", "x");
    // Two ways a file blocks the folder: it stands at the very path, or it stands where a parent
    // should be. The system may report a different error number for each, so only a nonzero number
    // is asked for.
    for (const auto& path : {scratch / "file", scratch / "file/below"}) {
        try {
            common::try_makedirs(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const OsError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Failed make directory: ")) << error.what();
            EXPECT_NE(error.error_number(), 0);
        }
    }
}

TEST(Folders, IsDirAndIsFileWarnOnTheWrongKind)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    test::write_file(scratch / "file", "x");
    EXPECT_TRUE(common::is_dir(scratch.path()));
    // The path exists but is of the other kind. Each function words its warning differently,
    // "Invalid root_dir" from is_dir and "Invalid path" from is_file, so the two log checks can't
    // stand in for each other.
    EXPECT_FALSE(common::is_dir(scratch / "file"));
    EXPECT_TRUE(common::is_file(scratch / "file"));
    EXPECT_FALSE(common::is_file(scratch.path()));
    EXPECT_TRUE(log.has("WARNING", "Invalid root_dir: " + (scratch / "file").string()));
    EXPECT_TRUE(log.has("WARNING", "Invalid path: " + scratch.path().string()));
}

TEST(Folders, RemoveFile)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    test::write_file(scratch / "file", "x");
    EXPECT_TRUE(common::remove_file(scratch / "file"));
    EXPECT_FALSE(fs::exists(scratch / "file"));
    EXPECT_TRUE(log.has("INFO", "remove_file: " + (scratch / "file").string()));
    // Gone already, or a folder: nothing is deleted.
    EXPECT_FALSE(common::remove_file(scratch / "file"));
    EXPECT_FALSE(common::remove_file(scratch.path()));
    EXPECT_TRUE(fs::is_directory(scratch.path()));
}

TEST(Folders, RemoveFromDirStopsAtTheFirstEntryThatCannotGo)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    const auto dir = make_filled(scratch);
    // The order of the names matters: "missing" fails first, so f1, which could be deleted, is
    // never tried.
    EXPECT_FALSE(common::remove_from_dir(dir, {"missing", "f1"}));
    EXPECT_TRUE(fs::exists(dir / "f1")) << "names after the failure stay";
    EXPECT_EQ(log.count_starting("Failed remove_from_dir: " + (dir / "missing").string() + " | "), 1)
        << log.text();

    // Both names are still there because the call before stopped early. sub holds a file, so this
    // also shows that a named folder goes with its contents; f2 is not named and stays.
    EXPECT_TRUE(common::remove_from_dir(dir, {"f1", "sub"}));
    EXPECT_FALSE(fs::exists(dir / "f1"));
    EXPECT_FALSE(fs::exists(dir / "sub"));
    EXPECT_TRUE(fs::exists(dir / "f2"));
    EXPECT_TRUE(log.has("INFO", "remove_from_dir: " + dir.string() + ", ['f1', 'sub']")) << log.text();
    EXPECT_FALSE(common::remove_from_dir(scratch / "nowhere", {"f2"}));
}

TEST(Folders, LinksAreRemovedAsLinksNeverThroughThem)
{
    test::ScratchDir scratch;
    // The links point into this second tree. If a removal followed folder_link, f1 and sub/inner
    // would vanish from here, which the last two checks look for.
    const auto outside = make_filled(scratch, "outside");
    const auto dir = scratch / "dir";
    fs::create_directories(dir);
    fs::create_directory_symlink(outside, dir / "folder_link");
    fs::create_symlink(outside / "f1", dir / "file_link");
    // Only folder_link is removed by name. file_link is left for clear_directory, so each of the
    // two functions meets a link.
    EXPECT_TRUE(common::remove_from_dir(dir, {"folder_link"}));
    EXPECT_EQ(common::clear_directory(dir), true);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(fs::exists(outside / "f1"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "inner"));
}

TEST(Folders, ClearAndRemoveDirectory)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    const auto dir = make_filled(scratch);
    EXPECT_EQ(common::clear_directory(dir), true);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    // A missing folder gives nullopt and not false, so callers can tell "nothing to clear" from
    // "some entries could not be deleted".
    EXPECT_EQ(common::clear_directory(scratch / "missing"), std::nullopt);

    // The clearing above left an empty folder; filling it again makes remove_directory prove that
    // it also deletes contents.
    make_filled(scratch);
    EXPECT_TRUE(common::remove_directory(dir));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(common::remove_directory(dir));
    EXPECT_TRUE(log.has("INFO", "clear_directory: " + dir.string()));
    EXPECT_TRUE(log.has("INFO", "remove_directory: " + dir.string()));
}

TEST(Folders, MakeCleanDirLeavesAnEmptyFolderWhateverWasThere)
{
    test::ScratchDir scratch;
    const auto created = scratch / "new/nested";
    EXPECT_EQ(common::make_clean_dir(created), true);
    const auto filled = make_filled(scratch);
    EXPECT_EQ(common::make_clean_dir(filled), true);
    const auto file = scratch / "file";
    test::write_file(file, "x");
    EXPECT_EQ(common::make_clean_dir(file), true);
    const auto dangling = scratch / "dangling";
    // The target does not exist, so a check that follows links would report nothing at this path,
    // although the link itself still occupies the name.
    fs::create_symlink(scratch / "nothing", dangling);
    EXPECT_EQ(common::make_clean_dir(dangling), true);
    for (const auto& path : {created, filled, file, dangling}) {
        // symlink_status does not follow links. A link leading to a folder would fail here, so the
        // check proves that a real folder has taken the place of the dangling link.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << path;
        EXPECT_TRUE(fs::is_empty(path)) << path;
    }
    test::write_file(scratch / "plain", "x");
    // Only what stands at the path itself is replaced. A file in the place of a parent folder is
    // left alone and raises the error.
    EXPECT_THROW(common::make_clean_dir(scratch / "plain" / "below"), OsError);
}

TEST(Folders, KeepFilesAreMatchedByExactAbsolutePath)
{
    test::ScratchDir scratch;
    const auto dir = make_filled(scratch);
    // Entries are matched as text. The first two are the exact paths of f1 and sub, and keeping
    // sub keeps what is in it. "f2" is relative, and dir/./f2 names the same file with different
    // characters, since joining paths does not remove the dot; neither protects f2.
    const std::vector<std::string> keep = {(dir / "f1").string(), (dir / "sub").string(),
                                           // not exactly an entry's absolute path: no protection
                                           "f2", (dir / "." / "f2").string()};
    EXPECT_TRUE(common::clear_directory_keep_files(dir, keep));
    EXPECT_TRUE(fs::exists(dir / "f1"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "inner"));
    EXPECT_FALSE(fs::exists(dir / "f2"));
    EXPECT_FALSE(common::clear_directory_keep_files(scratch / "missing", keep));

    // sub survived the first clearing but is not on this list, so it goes now, while f1 stays.
    EXPECT_TRUE(common::make_clean_dir_keep_files(dir, {(dir / "f1").string()}));
    EXPECT_TRUE(fs::exists(dir / "f1"));
    EXPECT_FALSE(fs::exists(dir / "sub"));
    // A missing folder is created here, whereas clear_directory_keep_files returned false for one.
    EXPECT_TRUE(common::make_clean_dir_keep_files(scratch / "fresh", {}));
    EXPECT_TRUE(fs::is_directory(scratch / "fresh"));
}
