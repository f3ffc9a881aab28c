// Folder listings and sizes over a small real tree.
#include "core/common/file_lists.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// root: a.tw, b.txt, sub/c.tw, sub/deep/d.tw, link -> sub (a folder link, never walked)
struct Tree
{
    test::ScratchDir dir;
    fs::path root = dir / "root";
    Tree()
    {
        fs::create_directories(root / "sub" / "deep");
        test::write_file(root / "a.tw", "aa");
        test::write_file(root / "b.txt", "bbb");
        test::write_file(root / "sub" / "c.tw", "cccc");
        test::write_file(root / "sub" / "deep" / "d.tw", "ddddd");
        // Windows makes folder links for administrators only (and mingw's library makes none): there the
        // tree goes without one.
        std::error_code error;
        fs::create_directory_symlink(root / "sub", root / "link", error);
#ifndef _WIN32
        if (error)
            throw std::system_error(error, "create_directory_symlink");
#endif
    }
};

std::set<fs::path> as_set(const std::vector<fs::path>& list)
{
    return {list.begin(), list.end()};
}

} // namespace

TEST(FileLists, SelectsByDepthExtensionAndPathForm)
{
    Tree tree;
    const auto& root = tree.root;
    const struct
    {
        bool recursive;
        std::optional<std::string> extension;
        bool path_from_root;
        std::set<fs::path> expected;
    } cases[] = {
        {false, std::nullopt, false, {"a.tw", "b.txt"}},
        {false, ".tw", false, {"a.tw"}},
        {true, ".tw", false, {"a.tw", "c.tw", "d.tw"}},
        {true,
         std::nullopt,
         true,
         {root / "a.tw", root / "b.txt", root / "sub/c.tw", root / "sub/deep/d.tw"}},
        {true, "txt", true, {root / "b.txt"}},
        {true, ".zip", false, {}},
    };
    for (const auto& c : cases) {
        const auto list = common::get_files_list(root, c.recursive, c.extension, c.path_from_root);
        EXPECT_EQ(list.size(), c.expected.size()) << c.recursive << c.extension.value_or("-");
        EXPECT_EQ(as_set(list), c.expected) << c.recursive << c.extension.value_or("-");
    }
}

TEST(FileLists, ListsFolderByFolderFromTheTop)
{
    Tree tree;
    const auto list = common::get_files_list(tree.root, true, std::nullopt, true);
    const auto position = [&](const fs::path& p) {
        return std::find(list.begin(), list.end(), p) - list.begin();
    };
    // Every file of a folder comes before the files of its subfolders.
    EXPECT_LT(position(tree.root / "a.tw"), position(tree.root / "sub/c.tw"));
    EXPECT_LT(position(tree.root / "b.txt"), position(tree.root / "sub/c.tw"));
    EXPECT_LT(position(tree.root / "sub/c.tw"), position(tree.root / "sub/deep/d.tw"));
}

TEST(FileLists, MissingFolderGivesNothing)
{
    test::ScratchDir dir;
    EXPECT_TRUE(common::get_files_list(dir / "missing", true).empty());
    EXPECT_EQ(common::get_directory_size(dir / "missing"), 0u);
}

TEST(FileLists, DirectorySizeSumsTheTreeOnce)
{
    Tree tree;
    // The folder link would count sub twice if it were followed.
    EXPECT_EQ(common::get_directory_size(tree.root), 2u + 3u + 4u + 5u);
    EXPECT_EQ(common::get_directory_size(tree.root / "sub"), 4u + 5u);
}
