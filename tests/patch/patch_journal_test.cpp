// Patches with a journal: a stop after any record, a torn write, a kill at any moment, and journals
// that do not belong to the patch; each time the next run ends with the new pack or the old one intact.
#include "base/errors.h"
#include "core/patch/patch_file.h"
#include "patch/patch_test_support.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace tw::patch {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_file;
using test::to_string;
using test::write_file;

constexpr std::uint64_t CHUNK = 64 * 1024;

PatchOptions journaled(const fs::path& journal, std::function<bool()> stop = {})
{
    PatchOptions options;
    options.chunk_size = CHUNK;
    options.journal = journal;
    options.stop_requested = std::move(stop);
    return options;
}

// A patch whose target pieces are `piece` bytes long, each encoded against the old pack's window of
// CHUNK bytes where the piece begins: pieces longer than their windows overwrite bytes no window reads.
Bytes make_patch_with_pieces(const fs::path& dir, const std::string& old_pack, const std::string& new_pack,
                             std::uint64_t piece)
{
    std::vector<Bytes> deltas;
    for (std::uint64_t at = 0; at < new_pack.size(); at += piece) {
        const std::string window = at < old_pack.size() ? old_pack.substr(at, CHUNK) : std::string();
        deltas.push_back(test::xdelta3_encode(dir, window, new_pack.substr(at, piece), {"-n"}));
    }
    return test::make_patch_file_from(deltas);
}

struct PatchCase
{
    const char* name;
    std::string old_pack;
    std::string new_pack;
    std::uint64_t piece; // the length of each target piece
};

std::vector<PatchCase> patch_cases()
{
    const std::string old_pack = test::random_bytes(10 * CHUNK + 4321, 71);
    return {
        {"pieces of the window's length", old_pack, test::mutate(old_pack, 72, 0), CHUNK},
        {"a longer pack", old_pack, test::mutate(old_pack, 73, 3 * CHUNK + 5), CHUNK},
        {"a shorter pack", old_pack, test::mutate(old_pack, 74, -static_cast<std::int64_t>(4 * CHUNK)),
         CHUNK},
        {"pieces longer than their windows", old_pack, test::mutate(old_pack, 75, CHUNK), CHUNK * 3 / 2},
        {"pieces shorter than their windows", old_pack, test::mutate(old_pack, 76, 0), CHUNK / 2},
    };
}

Bytes patch_of(const fs::path& dir, const PatchCase& c)
{
    return c.piece == CHUNK ? test::make_patch_file(dir, c.old_pack, c.new_pack, CHUNK)
                            : make_patch_with_pieces(dir, c.old_pack, c.new_pack, c.piece);
}

std::uint64_t record_count_of(const Bytes& patch)
{
    return decode_int64(std::span<const std::uint8_t, 8>(patch.data() + 8, 8));
}

// Spoils the bytes a record changed in [offset, offset + count) (those that differ from the old pack),
// as a write cut off by a power loss may leave them: the record wrote there, nowhere else.
void tear(const fs::path& file, const std::string& old_pack, std::uint64_t offset, std::uint64_t count)
{
    std::string bytes = read_file(file);
    const std::uint64_t end = std::min<std::uint64_t>(offset + count, bytes.size());
    for (std::uint64_t i = offset; i < end; ++i)
        if (i >= old_pack.size() || bytes[i] != old_pack[i])
            bytes[i] = static_cast<char>(~bytes[i]);
    write_file(file, bytes);
}

// A stop after a record, alone and followed by a torn write of that record: the journal puts the record
// back and the rest of the patch follows.
TEST(PatchJournal, AStopOrATornWriteAfterAnyRecordIsFinishedByTheNextRun)
{
    test::ScratchDir dir;
    for (const PatchCase& c : patch_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes patch = patch_of(dir.path(), c);
        write_file(dir / "p.patch", to_string(patch));
        const std::uint64_t records = record_count_of(patch);
        ASSERT_GE(records, 5u);
        // The first record, the last but one, and two between.
        for (const std::uint64_t stop_after : {std::uint64_t{1}, records / 3, 2 * records / 3, records - 1}) {
            for (const bool torn : {false, true}) {
                SCOPED_TRACE("stop after record " + std::to_string(stop_after) + (torn ? ", torn" : ""));
                write_file(dir / "pack.tw", c.old_pack);
                std::uint64_t asked = 0;
                EXPECT_THROW(file_patch_inplace(dir / "pack.tw", dir / "p.patch",
                                                journaled(dir / "j", [&] { return ++asked == stop_after; })),
                             StopRequested);
                const auto info = read_patch_journal(dir / "j");
                if (!info) {
                    // Nothing changed yet: no journal, and the pack is the old one.
                    EXPECT_EQ(read_file(dir / "pack.tw"), c.old_pack);
                    continue;
                }
                EXPECT_EQ(info->patch_name, "p.patch");
                EXPECT_EQ(info->record_count, records);
                EXPECT_LE(info->record, stop_after);
                // The journal's record was being written when the power went.
                if (torn)
                    tear(dir / "pack.tw", c.old_pack, (info->record - 1) * c.piece, c.piece);
                // Records done before were not decoded by this run: no digest from the pieces.
                PatchOptions resume = journaled(dir / "j");
                bool digested = false;
                resume.patched_md5 = [&digested](const std::string&) { digested = true; };
                EXPECT_TRUE(resume_patch_inplace(dir / "pack.tw", dir / "p.patch", resume));
                EXPECT_EQ(read_file(dir / "pack.tw"), c.new_pack);
                EXPECT_FALSE(fs::exists(dir / "j"));
                EXPECT_FALSE(digested);
            }
        }
        // Without a stop the journal is gone at the end.
        write_file(dir / "pack.tw", c.old_pack);
        EXPECT_TRUE(file_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j")));
        EXPECT_EQ(read_file(dir / "pack.tw"), c.new_pack);
        EXPECT_FALSE(fs::exists(dir / "j"));
    }
}

// kill -9 at moments spread over a patch in a child process: afterwards the pack is the old one (no
// record begun), the new one (all done), or its journal finishes it.
TEST(PatchJournal, AKillAtAnyMomentCostsNoMoreThanResumingThePatch)
{
    test::ScratchDir dir;
    const std::string old_pack = test::random_bytes(40 * CHUNK, 81);
    const std::string new_pack = test::mutate(old_pack, 82, CHUNK / 3);
    write_file(dir / "p.patch", to_string(test::make_patch_file(dir.path(), old_pack, new_pack, CHUNK)));

    const auto run_child = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                file_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j"));
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return child;
    };
    // How long a whole patch takes here, to spread the kills over it.
    write_file(dir / "pack.tw", old_pack);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(run_child(), &status, 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(read_file(dir / "pack.tw"), new_pack);

    constexpr int POINTS = 10;
    int resumed = 0;
    for (int point = 0; point < POINTS; ++point) {
        const auto delay = whole * (point + 1) / (POINTS + 1);
        SCOPED_TRACE("kill after " + std::to_string(delay / std::chrono::microseconds(1)) + " us");
        write_file(dir / "pack.tw", old_pack);
        const pid_t child = run_child();
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        if (read_patch_journal(dir / "j")) {
            ++resumed;
            EXPECT_TRUE(resume_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j")));
        } else if (read_file(dir / "pack.tw") != new_pack) {
            // Killed before its first record: the pack must be untouched, and the patch applies anew.
            ASSERT_EQ(read_file(dir / "pack.tw"), old_pack);
            EXPECT_TRUE(file_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j")));
        }
        EXPECT_EQ(read_file(dir / "pack.tw"), new_pack);
        EXPECT_FALSE(fs::exists(dir / "j"));
    }
    std::cout << "[ figures  ] kills in the middle of the patch: " << resumed << " of " << POINTS << "\n";
}

// A journal of another patch, or a damaged one, is refused before the pack is touched.
TEST(PatchJournal, AForeignOrDamagedJournalLeavesThePackAlone)
{
    test::ScratchDir dir;
    const PatchCase c = patch_cases().front();
    write_file(dir / "p.patch", to_string(patch_of(dir.path(), c)));
    const std::string other = test::mutate(c.old_pack, 91, 0);
    write_file(dir / "other.patch", to_string(test::make_patch_file(dir.path(), c.old_pack, other, CHUNK)));

    write_file(dir / "pack.tw", c.old_pack);
    std::uint64_t asked = 0;
    EXPECT_THROW(file_patch_inplace(dir / "pack.tw", dir / "other.patch",
                                    journaled(dir / "j", [&] { return ++asked == 3; })),
                 StopRequested);
    ASSERT_TRUE(read_patch_journal(dir / "j"));
    const std::string half = read_file(dir / "pack.tw");
    EXPECT_THROW(resume_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j")), OsError);
    EXPECT_EQ(read_file(dir / "pack.tw"), half);

    std::string journal = read_file(dir / "j");
    journal[journal.size() / 2] = static_cast<char>(~journal[journal.size() / 2]);
    write_file(dir / "j", journal);
    EXPECT_FALSE(read_patch_journal(dir / "j"));
    EXPECT_THROW(resume_patch_inplace(dir / "pack.tw", dir / "other.patch", journaled(dir / "j")), OsError);
    EXPECT_EQ(read_file(dir / "pack.tw"), half);
    EXPECT_THROW(resume_patch_inplace(dir / "pack.tw", dir / "other.patch", journaled(dir / "missing")),
                 OsError);
    EXPECT_EQ(read_file(dir / "pack.tw"), half);
}

// A pack replaced since the patch was interrupted (the old version put back, another version copied
// in) never gets the rest of the old patch: the journal is refused before the pack is touched.
TEST(PatchJournal, AJournalIsNeverTakenUpOnAPackReplacedSince)
{
    test::ScratchDir dir;
    const PatchCase c = patch_cases().front();
    write_file(dir / "p.patch", to_string(patch_of(dir.path(), c)));
    const std::string another = test::mutate(c.old_pack, 93, 0);
    for (const auto& [name, replacement] :
         {std::pair{"the old version put back", c.old_pack}, std::pair{"another version", another}}) {
        SCOPED_TRACE(name);
        write_file(dir / "pack.tw", c.old_pack);
        std::uint64_t asked = 0;
        EXPECT_THROW(file_patch_inplace(dir / "pack.tw", dir / "p.patch",
                                        journaled(dir / "j", [&] { return ++asked == 3; })),
                     StopRequested);
        ASSERT_TRUE(read_patch_journal(dir / "j"));
        write_file(dir / "pack.tw", replacement);
        EXPECT_THROW(resume_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j")),
                     PatchJournalMismatch);
        EXPECT_EQ(read_file(dir / "pack.tw"), replacement);
        // Patched from its start, the pack the plan vouches for comes out right; the journal is replaced.
        if (replacement == c.old_pack) {
            EXPECT_TRUE(file_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j")));
            EXPECT_EQ(read_file(dir / "pack.tw"), c.new_pack);
        }
        fs::remove(dir / "j");
    }
}

// A journal of the first format kept no record of its pack: it is read, but never taken up.
TEST(PatchJournal, AJournalOfTheFirstFormatIsNeverTakenUp)
{
    test::ScratchDir dir;
    const PatchCase c = patch_cases().front();
    const Bytes patch = patch_of(dir.path(), c);
    write_file(dir / "p.patch", to_string(patch));
    write_file(dir / "pack.tw", c.old_pack);
    // Record 1 begun: header, the patch's name, no undo stretches, then the CRC-32 of all of it.
    std::string journal = "TWPJRNL1";
    const auto put = [&journal](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i, value >>= 8)
            journal += static_cast<char>(value & 0xff);
    };
    const std::uint64_t delta_length = decode_int64(std::span<const std::uint8_t, 8>(patch.data() + 16, 8));
    for (const std::uint64_t value : {std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{c.old_pack.size()},
                                      record_count_of(patch), std::uint64_t{patch.size()}, std::uint64_t{16}})
        put(value, 8);
    put(crc32_z(0, patch.data() + 24, delta_length), 4);
    put(7, 8);
    journal += "p.patch";
    put(0, 8);
    put(crc32_z(0, reinterpret_cast<const Bytef*>(journal.data()), journal.size()), 4);
    write_file(dir / "j", journal);

    const auto info = read_patch_journal(dir / "j");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->patch_name, "p.patch");
    EXPECT_THROW(resume_patch_inplace(dir / "pack.tw", dir / "p.patch", journaled(dir / "j")),
                 PatchJournalMismatch);
    EXPECT_EQ(read_file(dir / "pack.tw"), c.old_pack);
}

} // namespace
} // namespace tw::patch
