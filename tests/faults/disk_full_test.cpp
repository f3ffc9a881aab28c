// A full disk and a file the launcher may not write, black-box: the update ends in the file access
// state within a bound (never a frozen progress), and once space is freed (or the file released) the
// next run brings an MD5-correct install. The small disks are size-limited tmpfs mounts: root only, as
// in CI.
#include "faults/fault_fixture.h"
#include "support/process.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Gives a mounted tmpfs more room: what a player does by freeing space.
bool grow(const fs::path& mount_point, unsigned kib)
{
    const std::string options = "size=" + std::to_string(kib) + "k";
    return ::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

struct DiskCase
{
    std::string name;
    std::string folder; // below the root: "" for the root itself
    unsigned kib;       // the disk's size while full
    std::string system;
};

class DiskFullTest : public FaultFixture
{
protected:
    void SetUp() override
    {
        FaultFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "small disks and immutable files need root";
    }
};

TEST_F(DiskFullTest, AFullDiskDuringDownloadOrApplyIsTheFileAccessStateThenConvergesOnceSpaceIsFreed)
{
    releases.publish(1);
    serve();
    // Three packs of 1 MiB and the game folder pack: about 3 MiB of archives, as much again of packs.
    const std::vector<DiskCase> cases = {
        {"download, torrent", "temp", 1024, "torrent"},   {"download, http", "temp", 1024, "http"},
        {"apply, torrent", "packs", 1536, "torrent"},     {"apply, http", "packs", 1536, "http"},
        {"the whole root, torrent", "", 4096, "torrent"}, {"the whole root, http", "", 4096, "http"},
    };
    int survived = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const fs::path root = m_scratch / ("root_" + std::to_string(&row - cases.data()));
        const fs::path mount_point = row.folder.empty() ? root : root / row.folder;
        SmallDisk disk(mount_point, row.kib);
        ASSERT_TRUE(disk.mounted());

        const auto full = update(root, row.system, std::chrono::seconds(180));
        ASSERT_TRUE(full.status.has_value()) << "no end on a full disk:\n" << full.describe();
        EXPECT_EQ(*full.status, FILE_ACCESS) << full.describe();
        EXPECT_NE(full.out.find("state: FILEACCESS_ERROR"), std::string::npos) << full.describe();
        const std::string logs = read_file(root / "launcher.log") + worker_log(root);
        EXPECT_NE(logs.find("the disk is full"), std::string::npos) << logs;

        ASSERT_TRUE(grow(mount_point, 64 * 1024));
        const auto freed = update(root, row.system, std::chrono::seconds(180));
        ASSERT_EQ(freed.status, CAN_PLAY) << freed.describe();
        expect_converged(root);
        if (!HasFailure())
            ++survived;
    }
    std::cout << "[ figures  ] disk-full cases converged: " << survived << " of " << cases.size() << "\n";
}

// Files below `folder` whose names end in `suffix`.
std::vector<std::string> files_ending(const fs::path& folder, const std::string& suffix)
{
    std::vector<std::string> found;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

TEST_F(DiskFullTest, AnUpdateTooBigForTheDiskIsRefusedBeforeAnyByteThenRunsOnceSpaceIsFreed)
{
    releases.publish(1);
    serve();
    // About 4 MiB of archives and as much of packs, on a root of 2 MiB.
    for (const std::string system : {"torrent", "http"}) {
        SCOPED_TRACE(system);
        const fs::path root = m_scratch / ("small_root_" + system);
        SmallDisk disk(root, 2048);
        ASSERT_TRUE(disk.mounted());

        const auto refused = update(root, system, std::chrono::seconds(120));
        ASSERT_TRUE(refused.status.has_value()) << refused.describe();
        EXPECT_EQ(*refused.status, FILE_ACCESS) << refused.describe();
        EXPECT_NE(refused.out.find("state: FILEACCESS_ERROR"), std::string::npos) << refused.describe();
        EXPECT_EQ(refused.out.find("state: UPDATE_GAME"), std::string::npos) << refused.describe();
        const auto needed = refused.out.find("no space: needed ");
        ASSERT_NE(needed, std::string::npos) << refused.describe();
        int needed_mb = 0;
        int free_mb = -1;
        ASSERT_EQ(std::sscanf(refused.out.c_str() + needed, "no space: needed %d MB, free %d MB", &needed_mb,
                              &free_mb),
                  2)
            << refused.describe();
        EXPECT_GT(needed_mb, free_mb);
        EXPECT_LE(free_mb, 2);
        EXPECT_GE(needed_mb, 4);
        // Nothing of the update was written: no archive, no part file, no pack.
        EXPECT_TRUE(files_ending(root / "temp" / "zip", "").empty()) << refused.describe();
        EXPECT_TRUE(files_ending(root / "packs", ".tw").empty());
        EXPECT_TRUE(worker_log(root).empty());

        // The next run checks again: with room it updates, and the applied archives are gone.
        ASSERT_TRUE(grow(root, 64 * 1024));
        const auto freed = update(root, system, std::chrono::seconds(180));
        ASSERT_EQ(freed.status, CAN_PLAY) << freed.describe();
        EXPECT_NE(freed.out.find("update size: download "), std::string::npos) << freed.describe();
        expect_converged(root);
        EXPECT_TRUE(files_ending(root / "temp" / "zip", ".zip").empty());
    }
}

// An immutable file refuses writes even to root (EPERM), as a read-only or locked file does to a player.
class Immutable
{
public:
    explicit Immutable(fs::path file) : m_file(std::move(file))
    {
        m_set = run_process({"/usr/bin/chattr", "+i", m_file.string()}).exit_status == 0;
    }
    ~Immutable()
    {
        if (m_set)
            run_process({"/usr/bin/chattr", "-i", m_file.string()});
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return m_set; }

private:
    fs::path m_file;
    bool m_set = false;
};

TEST_F(DiskFullTest, AReadOnlyPackIsTheFileAccessStateWithItsName)
{
    releases.publish(1);
    serve();
    const fs::path installed = m_scratch / "installed";
    ASSERT_EQ(update(installed, "torrent").status, CAN_PLAY);
    releases.publish(2);
    serve();
    // Every pack the new release changes is made read-only.
    const auto packs_info = releases.packs_info();
    for (const std::string system : {"torrent", "http"}) {
        SCOPED_TRACE(system);
        const fs::path root = m_scratch / ("root_" + system);
        fs::copy(installed, root, fs::copy_options::recursive);
        std::vector<std::unique_ptr<Immutable>> locked;
        std::vector<std::string> names;
        for (const auto& [pack, info] : packs_info.items()) {
            const fs::path file = root / "packs" / (pack + ".tw");
            if (fs::exists(file) && md5sum(file) != info.at("pack_md5").get<std::string>()) {
                locked.push_back(std::make_unique<Immutable>(file));
                ASSERT_TRUE(locked.back()->set()) << "chattr +i " << file;
                names.push_back(file.string());
            }
        }
        ASSERT_FALSE(names.empty());

        const auto denied = update(root, system, std::chrono::seconds(180));
        ASSERT_TRUE(denied.status.has_value()) << denied.describe();
        EXPECT_EQ(*denied.status, FILE_ACCESS) << denied.describe();
        bool named = false;
        for (const auto& name : names)
            named = named || denied.out.find("denied: " + name + "\n") != std::string::npos;
        EXPECT_TRUE(named) << denied.describe();

        locked.clear();
        const auto released = update(root, system, std::chrono::seconds(180));
        ASSERT_EQ(released.status, CAN_PLAY) << released.describe();
        expect_converged(root);
    }
}

} // namespace
} // namespace tw::test
