// Zip archives: written by us and read by unzip, written by zip and read by us, hostile entry names,
// damaged archives, and which of the two error kinds each failure raises.
#include "base/errors.h"
#include "common/common_support.h"
#include "core/common/background_md5.h"
#include "core/common/zip.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// zip records names relative to its working folder, so running it inside the source folder is what
// keeps the scratch path out of the entry names.
test::ProcessResult run_in(const fs::path& folder, const std::vector<std::string>& argv)
{
    test::ProcessOptions options;
    options.working_dir = folder;
    return test::run_process(argv, options);
}

// The result is handed back unchecked: callers look at the exit status for a test run and at the
// output for contents or listings.
test::ProcessResult unzip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/unzip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv);
}

// An archive made by the reference tool: a folder entry, nested files, one of them sizeable.
fs::path reference_archive(const test::ScratchDir& scratch)
{
    const fs::path source = scratch / "source";
    // Nothing is put into this folder, so it can reach the target only through its own folder
    // entry in the archive.
    fs::create_directories(source / "game" / "empty");
    fs::create_directories(source / "game" / "bin");
    test::write_file(source / "game" / "bin" / "app.exe", test::noise(300000));
    test::write_file(source / "game" / "readme.txt", "read me\n");
    const fs::path archive = scratch / "reference.zip";
    const auto result = run_in(source, {"/usr/bin/zip", "-r", "-q", archive.string(), "game"});
    // Throwing here stops the calling test at the real cause; otherwise it would go on to fail on
    // an archive that does not exist.
    if (result.exit_status != 0)
        throw std::runtime_error("zip failed: " + result.err);
    return archive;
}

// Walks the expected tree only: what is missing or different in the actual one is reported, extra
// files there are not. Files are compared by content, not by time or mode.
void expect_same_tree(const fs::path& expected, const fs::path& actual)
{
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        const fs::path other = actual / fs::relative(entry.path(), expected);
        if (entry.is_directory())
            EXPECT_TRUE(fs::is_directory(other)) << other;
        else
            EXPECT_EQ(test::read_file(other), test::read_file(entry.path())) << other;
    }
}

using Extraction = std::function<void(const fs::path&, const fs::path&)>;
// Lets one test run both extractors through the same signature. extract_zip_smart needs the lambda
// because its further parameter has a default value, and a function pointer does not carry
// defaults.
const std::vector<std::pair<std::string, Extraction>> EXTRACTIONS = {
    {"extract_zip", &common::extract_zip},
    {"extract_zip_smart",
     [](const fs::path& src, const fs::path& dst) { common::extract_zip_smart(src, dst); }}};

// Runs the extraction and gives "os <errno>", "format" or "none".
std::string failure_kind(const Extraction& extract, const fs::path& archive, const fs::path& target)
{
    // The general std::exception handler has to come last, or it would take the two kinds that the
    // tests tell apart. An unexpected type comes back as "other: ..." and so shows up in the
    // failed comparison instead of ending the test.
    try {
        extract(archive, target);
    } catch (const OsError& error) {
        return "os " + std::to_string(error.error_number());
    } catch (const common::ZipFormatError&) {
        return "format";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "none";
}

// Offset of the first occurrence of `needle` in the file.
std::size_t find_in_file(const fs::path& file, const std::string& needle)
{
    const std::string bytes = test::read_file(file);
    const auto at = bytes.find(needle);
    // Callers use the offset to index into the bytes, so a missing needle must not reach them as
    // npos.
    if (at == std::string::npos)
        throw std::runtime_error("not found in " + file.string());
    return at;
}

// The source archive stays as it was, so several damaged copies can be made from one good file.
// The callback gets the whole content and may change its length too.
void write_altered(const fs::path& from, const fs::path& to, const std::function<void(std::string&)>& alter)
{
    std::string bytes = test::read_file(from);
    alter(bytes);
    test::write_file(to, bytes);
}

} // namespace

TEST(CreateZip, WritesAFlatDeflatedArchiveThatUnzipAccepts)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    fs::create_directories(scratch / "one");
    fs::create_directories(scratch / "two");
    test::write_file(scratch / "one" / "launcher.log", std::string(100000, 'a'));
    // Deliberately the same file name as the one in folder one: the archive stores names without
    // folders, so it ends up with two entries called launcher.log.
    test::write_file(scratch / "two" / "launcher.log", "second");
    test::write_file(scratch / "two" / "отчёт.txt", test::noise(70000));
    test::write_file(scratch / "two" / "empty", "");
    const fs::path archive = scratch / "TW_diag.zip";
    ASSERT_TRUE(
        common::create_zip(archive, {scratch / "one" / "launcher.log", scratch / "two" / "launcher.log",
                                     scratch / "two" / "отчёт.txt", scratch / "two" / "empty"}));
    EXPECT_TRUE(log.has("INFO", "create_zip. dst_path: " + archive.string() + ", files_list: 4"))
        << log.text();

    const auto tested = unzip({"-t", archive.string()});
    EXPECT_EQ(tested.exit_status, 0) << tested.out << tested.err;
    // Shows that the folders are dropped, the order of the given list is kept, equal names are not
    // merged and a name outside ASCII comes back unchanged.
    EXPECT_EQ(common::get_zip_files_list(archive),
              (std::vector<std::string>{"launcher.log", "launcher.log", "отчёт.txt", "empty"}));
    // Every entry, both of the same name included, holds its file's bytes.
    EXPECT_TRUE(unzip({"-p", archive.string()}).out ==
                std::string(100000, 'a') + "second" + test::read_file(scratch / "two" / "отчёт.txt"));
    // Deflated: the repetitive log shrinks.
    EXPECT_LT(fs::file_size(archive), 100000u);
    // "Defl:N" is how unzip lists an entry compressed with normal deflate; a stored entry would be
    // listed as "Stored".
    const auto listing = unzip({"-v", archive.string()});
    EXPECT_NE(listing.out.find("Defl:N"), std::string::npos) << listing.out;
}

TEST(CreateZip, FailureIsLoggedAndLeavesNoArchive)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    test::write_file(scratch / "present", "x");
    const fs::path archive = scratch / "out.zip";
    // The good file comes first and the missing one second, so an archive begun with the first
    // entry would be left behind if the failure did not clean up.
    EXPECT_FALSE(common::create_zip(archive, {scratch / "present", scratch / "missing"}));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(log.has("ERROR", "Failed create zip: No such file or directory: '" +
                                     (scratch / "missing").string() + "'"))
        << log.text();
    // The folder for the archive is not created on demand, and a folder given as a source is a
    // failure too.
    EXPECT_FALSE(common::create_zip(scratch / "no_folder" / "out.zip", {scratch / "present"}));
    EXPECT_FALSE(common::create_zip(archive, {scratch.path()}));
    EXPECT_FALSE(fs::exists(archive));
}

TEST(ExtractZip, ExtractsWhatTheReferenceToolArchived)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    const fs::path archive = reference_archive(scratch);
    const fs::path target = scratch / "target";
    fs::create_directories(target / "game");
    // The old text is longer than the eight bytes of the archived readme. If the file were
    // overwritten without being cut, its tail would remain and the comparison would fail.
    test::write_file(target / "game" / "readme.txt", "an older and longer text that is overwritten");
    common::extract_zip(archive, target);
    expect_same_tree(scratch / "source", target);
    EXPECT_TRUE(fs::is_directory(target / "game" / "empty"));
    EXPECT_TRUE(
        log.has("INFO", "extract_zip. src_path: " + archive.string() + ", dst_path: " + target.string()));
}

TEST(ExtractZip, EveryEntryLandsInsideTheTarget)
{
    test::ScratchDir scratch;
    const fs::path archive = scratch / "hostile.zip";
    // Parts "." and "..", leading slashes and a drive letter are dropped, and backslashes count as
    // separators. ".." is not resolved against the part before it: "a/../../b.txt" loses both and
    // becomes a/b.txt, not b.txt.
    const struct
    {
        std::string name;
        std::string lands_at;
    } cases[] = {
        {"../evil.txt", "evil.txt"},
        {"../../../../../../tmp/evil2.txt", "tmp/evil2.txt"},
        {"/abs.txt", "abs.txt"},
        {"C:\\windows\\drive.txt", "windows/drive.txt"},
        {"C:/forward.txt", "forward.txt"},
        {"a/../../b.txt", "a/b.txt"},
        {"./dot/./x.txt", "dot/x.txt"},
        {"..\\..\\back.txt", "back.txt"},
        {"//server/share/unc.txt", "server/share/unc.txt"},
    };
    std::vector<test::RawEntry> entries;
    for (const auto& c : cases)
        entries.push_back({c.name, "content of " + c.name});
    entries.push_back({"../", ""}); // nothing left of it: passed over
    test::write_raw_zip(archive, entries);
    for (const auto& [label, extract] : EXTRACTIONS) {
        // Each extractor gets its own target, so files written by the first can't make the second
        // one pass.
        const fs::path target = scratch / ("target_" + label);
        extract(archive, target);
        for (const auto& c : cases)
            EXPECT_EQ(test::read_file(target / c.lands_at), "content of " + c.name) << label << " " << c.name;
    }
    // Nothing beside the archive and the two targets appeared in the scratch folder.
    std::vector<std::string> names;
    // The targets lie directly in the scratch folder, so an entry that climbed one level, such as
    // ../evil.txt, would show up in this listing. The names are sorted because directory_iterator
    // gives them in no fixed order.
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"hostile.zip", "target_extract_zip", "target_extract_zip_smart"}));
    // The listing does not reach outside the scratch folder, so the name that aims at /tmp is
    // looked for there separately.
    EXPECT_FALSE(fs::exists("/tmp/evil2.txt"));
}

TEST(ExtractZip, ALinkEntryBecomesAPlainFile)
{
    test::ScratchDir scratch;
    const fs::path archive = scratch / "links.zip";
    // The first entry is stored as a link with "/etc" as its target, the second wants to write
    // through it. If the link were created for real, the second would land in /etc.
    test::write_raw_zip(archive, {{"link", "/etc", true}, {"link/passwd", "overwritten?"}});
    for (const auto& [label, extract] : EXTRACTIONS) {
        const fs::path target = scratch / ("target_" + label);
        // The second entry needs "link" to be a folder, which it is not: the file system refuses.
        EXPECT_EQ(failure_kind(extract, archive, target), "os " + std::to_string(ENOTDIR)) << label;
        EXPECT_FALSE(fs::is_symlink(target / "link")) << label;
        // The text of the link becomes the content of a plain file.
        EXPECT_EQ(test::read_file(target / "link"), "/etc") << label;
    }
    // The reference tool stores real links this way too.
    fs::create_directories(scratch / "src");
    fs::create_symlink("/etc/hostname", scratch / "src" / "host");
    // With -y zip stores the link itself; without it the entry would hold the bytes of the file it
    // points to and the test would prove nothing about links.
    ASSERT_EQ(run_in(scratch / "src", {"/usr/bin/zip", "-y", "-q", (scratch / "zipped.zip").string(), "host"})
                  .exit_status,
              0);
    common::extract_zip(scratch / "zipped.zip", scratch / "from_zip");
    EXPECT_FALSE(fs::is_symlink(scratch / "from_zip" / "host"));
    EXPECT_EQ(test::read_file(scratch / "from_zip" / "host"), "/etc/hostname");
}

TEST(ExtractZip, ProgramsStayExecutableAndNothingElseOfTheModeIsTaken)
{
    test::ScratchDir scratch;
    fs::create_directories(scratch / "src");
    // The expected bits are the packed mode masked with 0111: 0700 gives 0100, and 04755 gives
    // 0111 with the setuid bit gone. Names and modes go into a single archive that both extractors
    // then read.
    const struct
    {
        std::string name;
        fs::perms packed;
        fs::perms execute_after; // the execute bits of the extracted file
    } cases[] = {
        {"program", fs::perms(0755), fs::perms(0111)},
        {"owner_only", fs::perms(0700), fs::perms(0100)},
        {"plain", fs::perms(0644), fs::perms::none},
        {"setuid", fs::perms(04755), fs::perms(0111)},
        {"world_writable", fs::perms(0666), fs::perms::none},
    };
    std::vector<std::string> argv{"/usr/bin/zip", "-q", (scratch / "modes.zip").string()};
    for (const auto& c : cases) {
        test::write_file(scratch / "src" / c.name, "#!/bin/sh\n");
        // Set explicitly after the file is written, because the mode of a new file depends on the
        // umask.
        fs::permissions(scratch / "src" / c.name, c.packed);
        argv.push_back(c.name);
    }
    ASSERT_EQ(run_in(scratch / "src", argv).exit_status, 0);
    for (const auto& [label, extract] : EXTRACTIONS) {
        const fs::path target = scratch / ("target_" + label);
        extract(scratch / "modes.zip", target);
        for (const auto& c : cases) {
            const fs::perms got = fs::status(target / c.name).permissions();
            EXPECT_EQ(got & fs::perms(0111), c.execute_after) << label << " " << c.name;
            // These bits must be absent whatever the archive says: the setuid case would bring the
            // first one along, the world_writable case the last.
            EXPECT_EQ(got & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::others_write),
                      fs::perms::none)
                << label << " " << c.name;
        }
    }
    // A stored link comes out as a plain file, and not as a program.
    fs::create_symlink("/etc/hostname", scratch / "src" / "host");
    ASSERT_EQ(run_in(scratch / "src", {"/usr/bin/zip", "-y", "-q", (scratch / "link.zip").string(), "host"})
                  .exit_status,
              0);
    common::extract_zip(scratch / "link.zip", scratch / "from_link");
    // Linux gives links the mode 0777, so taking the execute bits without looking at the entry's
    // type would turn this file into a program.
    EXPECT_EQ(fs::status(scratch / "from_link" / "host").permissions() & fs::perms(0111), fs::perms::none);
}

TEST(ExtractZip, DamagedOrForeignArchivesRaiseTheFormatError)
{
    test::ScratchDir scratch;
    const fs::path good = scratch / "good.zip";
    test::write_raw_zip(good, {{"a.bin", test::noise(200000)}, {"b.txt", "bee"}});
    const fs::path text = scratch / "text.zip";
    test::write_file(text, "this is no archive, just some words long enough to be taken for a file");
    const fs::path empty = scratch / "empty.zip";
    test::write_file(empty, "");
    const fs::path truncated = scratch / "truncated.zip";
    // The directory of a zip archive stands at its end, so cutting the file in half loses it.
    write_altered(good, truncated, [](std::string& bytes) { bytes.resize(bytes.size() / 2); });
    const fs::path bad_data = scratch / "bad_data.zip";
    // The inverted bytes 50000 to 50099 lie within the data of a.bin, well before the directory.
    // The archive still opens and lists its entries; the damage comes to light only when the data
    // is read.
    write_altered(good, bad_data, [](std::string& bytes) {
        for (std::size_t i = 50000; i < 50100; ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
    });
    const fs::path bad_directory = scratch / "bad_directory.zip";
    // "PK\x01\x02" opens each record of the archive's directory. The length 4 is passed along so
    // the string is taken byte for byte. Overwriting the third byte breaks the first record's mark
    // while the rest of the file stays whole.
    const std::size_t directory = find_in_file(good, std::string("PK\x01\x02", 4));
    write_altered(good, bad_directory, [&](std::string& bytes) { bytes[directory + 2] = 'X'; });
    for (const auto& [label, extract] : EXTRACTIONS) {
        for (const auto& archive : {text, empty, truncated, bad_data, bad_directory})
            EXPECT_EQ(failure_kind(extract, archive, scratch / ("t_" + label)), "format")
                << label << " " << archive.filename();
    }
}

TEST(ExtractZip, FileSystemFailuresRaiseTheOsError)
{
    test::ScratchDir scratch;
    const fs::path archive = scratch / "good.zip";
    test::write_raw_zip(archive, {{"a.txt", "aaa"}});
    test::write_file(scratch / "file", "x");
    fs::create_directories(scratch / "full");
    // Every write: no space left. The entry is written through its partial file, which a failure
    // removes (the link with it), so each extraction gets the link anew.
    const fs::path full_partial = scratch / "full" / ("a.txt" + std::string(common::PARTIAL_SUFFIX));
    fs::create_directories(scratch / "locked");
    // The folder has to exist before it can be made immutable, and the guard has to live through
    // the whole loop below.
    const test::Immutable locked(scratch / "locked");
    for (const auto& [label, extract] : EXTRACTIONS) {
        // The first two calls fail on the archive path, a missing file and then a folder. The
        // third has a good archive, but its target would lie below a plain file. All three must
        // give the system's error number and not the format error.
        EXPECT_EQ(failure_kind(extract, scratch / "missing.zip", scratch / "t"),
                  "os " + std::to_string(ENOENT));
        EXPECT_EQ(failure_kind(extract, scratch.path(), scratch / "t"), "os " + std::to_string(EISDIR));
        EXPECT_EQ(failure_kind(extract, archive, scratch / "file" / "below"),
                  "os " + std::to_string(ENOTDIR));
        // Linux answers every write to /dev/full with "no space left". The link carries the name
        // of the partial file, so the extraction writes into that device.
        fs::create_symlink("/dev/full", full_partial);
        EXPECT_EQ(failure_kind(extract, archive, scratch / "full"), "os " + std::to_string(ENOSPC)) << label;
        EXPECT_FALSE(fs::exists(scratch / "full" / "a.txt")) << label;
        // Without support for immutable files only this one check is left out; the others still
        // run.
        if (locked.ok()) {
            // An immutable folder refuses new entries with EPERM, not with EACCES as missing
            // permissions would.
            EXPECT_EQ(failure_kind(extract, archive, scratch / "locked"), "os " + std::to_string(EPERM))
                << label;
        }
    }
}

// The sizes an archive declares are checked against the free space before the first byte is written:
// a zip bomb or a plain too-large archive fails as a full disk, leaving the target as it was.
TEST(ExtractZip, TooLittleSpaceFailsBeforeAnythingIsWritten)
{
    test::ScratchDir scratch;
    const fs::path target = scratch / "small";
    test::SmallDisk disk(target, 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path archive = scratch / "bomb.zip";
    // first.txt stands first and would fit by itself, so an extraction that checked entry by entry
    // would have written it before failing on the 8388608 zeros. Its absence shows that the sizes
    // are added up beforehand.
    test::write_raw_zip(archive, {{"first.txt", "fits"}, {"zeros.bin", std::string(8 * 1048576, '\0')}});
    for (const auto& [label, extract] : EXTRACTIONS) {
        EXPECT_EQ(failure_kind(extract, archive, target), "os " + std::to_string(ENOSPC)) << label;
        EXPECT_FALSE(fs::exists(target / "first.txt")) << label;
    }
}

// An entry that fails half-way (damaged data, a full disk, a stop) never costs the file it was to
// replace: it is written beside it and renamed over it only once whole, and the partial file goes.
TEST(ExtractZip, AnEntryThatFailsOrIsStoppedLeavesTheFileItReplacesIntact)
{
    test::ScratchDir scratch;
    const fs::path good = scratch / "good.zip";
    test::write_raw_zip(good, {{"a.bin", test::noise(600000)}});
    const fs::path bad_data = scratch / "bad_data.zip";
    // The damage begins at byte 400000 of an entry of 600000 bytes, so the data before it is still
    // good and the failure comes in the middle of the entry.
    write_altered(good, bad_data, [](std::string& bytes) {
        for (std::size_t i = 400000; i < 400100; ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
    });
    const std::string partial = "a.bin" + std::string(common::PARTIAL_SUFFIX);
    struct Case
    {
        const char* name;
        fs::path archive;
        common::ZipRules rules;
        std::string kind;
    };
    // The stop callback below holds a reference to this counter, so it must be declared outside
    // the cases and outlive them. The callback answers false on its first call (1 > 1) and true on
    // its second (2 > 1), which ends the extraction midway.
    int blocks = 0;
    // The digest of the written blocks lets go of the extraction's buffers however it ends.
    common::BackgroundMd5 md5;
    const std::vector<Case> cases = {
        {"damaged data", bad_data, {.md5 = &md5}, "format"},
        {"stopped after a block", good, {.stop = [&] { return ++blocks > 1; }, .md5 = &md5}, "stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = scratch / "target";
        fs::create_directories(target);
        // Written anew for each case, so the second does not depend on what the first left behind.
        test::write_file(target / "a.bin", "the installed file");
        std::string kind = "none";
        // Only the two expected kinds are caught. Any other exception leaves the test body and
        // fails the test, and a run without an exception keeps "none", which matches no case.
        try {
            common::extract_zip_entry(c.archive, "a.bin", target, c.rules);
        } catch (const common::ZipFormatError&) {
            kind = "format";
        } catch (const StopRequested&) {
            kind = "stopped";
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(test::read_file(target / "a.bin"), "the installed file");
        EXPECT_FALSE(fs::exists(target / partial));
    }
    // The same archive, whole, replaces the file.
    common::extract_zip_entry(good, "a.bin", scratch / "target");
    EXPECT_EQ(test::read_file(scratch / "target" / "a.bin"), test::noise(600000));
    EXPECT_FALSE(fs::exists(scratch / "target" / partial));
}

// Zip64 sizes are 64 bits wide: two entries may declare sizes whose sum wraps around to a few bytes and
// passes any space check. Such an archive is damaged, refused before anything is written.
TEST(ExtractZip, DeclaredSizesThatOverflowAreRefusedBeforeAnythingIsWritten)
{
    test::ScratchDir scratch;
    // Appends the lowest `bytes` bytes of the value, lowest byte first, as zip stores its numbers:
    // put(out, 0x0001, 2) adds 01 00.
    const auto put = [](std::string& out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i, value >>= 8)
            out += static_cast<char>(value & 0xff);
    };
    // Deflated entries of no bytes whose zip64 fields declare 2^63 bytes each.
    std::string archive;
    std::string directory;
    // The length is given because the second byte is zero and would otherwise end the string. The
    // two bytes are a complete deflate stream with no content.
    const std::string deflated_nothing("\x03\x00", 2);
    for (const std::string name : {"one.bin", "two.bin"}) {
        // Taken before this entry is appended, so it is the position of its local header; the
        // directory record written further down points back to it.
        const std::uint64_t offset = archive.size();
        std::string zip64;
        // The zip64 extra field: its identifier, the length of what follows (two values of 8
        // bytes, hence 16), then the values.
        put(zip64, 0x0001, 2);
        put(zip64, 16, 2);
        // 2^63 fits into 64 bits, but two of them add up to 2^64, which wraps around to 0. A plain
        // sum would therefore pass any check of the free space.
        put(zip64, std::uint64_t{1} << 63, 8);  // uncompressed size
        put(zip64, deflated_nothing.size(), 8); // compressed size
        std::string local;
        put(local, 0x04034b50, 4);
        for (const std::uint64_t field : {45, 0, 8, 0, 0x21})
            put(local, field, 2); // version, flags, method, time, date
        put(local, 0, 4);         // CRC-32 of nothing
        // All bits set in both 32-bit size fields tells a reader to take the sizes from the zip64
        // field instead.
        put(local, 0xFFFFFFFF, 4);
        put(local, 0xFFFFFFFF, 4);
        put(local, name.size(), 2);
        put(local, zip64.size(), 2);
        // The order is fixed by the format: header, name, extra field, data. The name and extra
        // lengths written just before tell the reader where each part ends.
        archive += local + name + zip64 + deflated_nothing;
        std::string central;
        put(central, 0x02014b50, 4);
        for (const std::uint64_t field : {45, 45, 0, 8, 0, 0x21})
            put(central, field, 2); // made by, needed, flags, method, time, date
        put(central, 0, 4);
        put(central, 0xFFFFFFFF, 4);
        put(central, 0xFFFFFFFF, 4);
        put(central, name.size(), 2);
        put(central, zip64.size(), 2);
        for (int field = 0; field < 3; ++field)
            put(central, 0, 2); // comment length, disk, internal attributes
        put(central, 0, 4);     // external attributes
        put(central, offset, 4);
        directory += central + name + zip64;
    }
    std::string end;
    // The closing record of the archive. The two 2s are the number of entries on this disk and in
    // total. The directory's size and its start follow; the start is archive.size() because the
    // directory is written right after the entries.
    put(end, 0x06054b50, 4);
    put(end, 0, 2);
    put(end, 0, 2);
    put(end, 2, 2);
    put(end, 2, 2);
    put(end, directory.size(), 4);
    put(end, archive.size(), 4);
    put(end, 0, 2);
    test::write_file(scratch / "wrapped.zip", archive + directory + end);

    for (const auto& [label, extract] : EXTRACTIONS) {
        const fs::path target = scratch / ("t_" + label);
        // The expected kind is the format error, not "no space left": the declared sizes are
        // impossible, which is a matter of the archive and not of the disk.
        EXPECT_EQ(failure_kind(extract, scratch / "wrapped.zip", target), "format") << label;
        EXPECT_FALSE(fs::exists(target / "one.bin")) << label;
    }
}

TEST(ExtractZipEntry, OnlyTheNamedEntryIsWritten)
{
    test::ScratchDir scratch;
    const fs::path archive = scratch / "world.zip";
    // One entry is wanted, one is a plain neighbour and one has a climbing name. The last is
    // looked for both beside the target and inside it, where its name would end up once the ".."
    // is dropped.
    test::write_raw_zip(archive, {{"world.tw", "pack"}, {"other.tw", "intruder"}, {"../escape.tw", "x"}});
    common::extract_zip_entry(archive, "world.tw", scratch / "packs");
    EXPECT_EQ(test::read_file(scratch / "packs" / "world.tw"), "pack");
    EXPECT_FALSE(fs::exists(scratch / "packs" / "other.tw"));
    EXPECT_FALSE(fs::exists(scratch / "escape.tw"));
    EXPECT_FALSE(fs::exists(scratch / "packs" / "escape.tw"));
    // A name the archive does not contain counts as a damaged archive; the call does not return
    // quietly without a file.
    EXPECT_THROW(common::extract_zip_entry(archive, "missing.tw", scratch / "packs"), common::ZipFormatError);
}

// The digest of what an extraction writes, hashed beside it: an entry of many blocks, so the buffers the
// extraction fills in turn are each reused.
TEST(ExtractZipEntry, TheDigestOfTheWrittenBlocksIsTheFilesDigest)
{
    test::ScratchDir scratch;
    const fs::path archive = scratch / "world.zip";
    // 5 * 1024 * 1024 + 333 is 5243213 bytes. The odd remainder makes the last block a short one,
    // so hashing a whole buffer instead of its filled part would change the digest.
    test::write_raw_zip(archive, {{"world.tw", test::noise(5 * 1024 * 1024 + 333, 5)}});
    common::BackgroundMd5 md5;
    common::extract_zip_entry(archive, "world.tw", scratch / "packs", {.md5 = &md5});
    // The reference digest is taken from the file on disk, so the two agree only if exactly the
    // written bytes were hashed, in order. finish() is called after the extraction has returned
    // and no further blocks can come.
    EXPECT_EQ(md5.finish(), test::reference_md5(scratch / "packs" / "world.tw"));
}

// The wanted name twice, or beside a spelling a case-blind disk folds into it, is a damaged archive:
// refused before anything is written, so the file it would replace stays and no digest is made.
TEST(ExtractZipEntry, AWantedNameTwiceOrInAFoldedSpellingIsADamagedArchive)
{
    test::ScratchDir scratch;
    const std::string genuine = test::noise(700 * 1024, 9);
    // Splits the 716800 bytes into 307200 and 409600. In the "split in two" case a digest fed with
    // both entries would equal that of the genuine content, though neither entry alone holds it.
    const std::size_t k = 300 * 1024;
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"genuine then empty", {{"world.tw", genuine}, {"world.tw", ""}}},
        {"split in two", {{"world.tw", genuine.substr(0, k)}, {"world.tw", genuine.substr(k)}}},
        {"another case first", {{"World.TW", "x"}, {"world.tw", genuine}}},
        {"a trailing blank", {{"world.tw", genuine}, {"world.tw ", ""}}},
    };
    fs::create_directories(scratch / "packs");
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Each file gets a numbered folder of its own, because create_zip keeps only the file
            // name and two files called world.tw can't share a folder.
            files.push_back(scratch / std::to_string(i) / entries[i].first);
            fs::create_directories(files.back().parent_path());
            test::write_file(files.back(), entries[i].second);
        }
        ASSERT_TRUE(common::create_zip(scratch / "world.zip", files));
        test::write_file(scratch / "packs" / "world.tw", "installed");
        // A new digest for each case, so that its final value speaks only of this extraction.
        common::BackgroundMd5 md5;
        EXPECT_THROW(
            common::extract_zip_entry(scratch / "world.zip", "world.tw", scratch / "packs", {.md5 = &md5}),
            common::ZipFormatError);
        EXPECT_EQ(test::read_file(scratch / "packs" / "world.tw"), "installed");
        EXPECT_EQ(md5.finish(), "d41d8cd98f00b204e9800998ecf8427e"); // of no bytes
        // The next case uses the folders 0 and 1 again and should find them without files of other
        // names.
        for (const auto& file : files)
            fs::remove_all(file.parent_path());
    }
}

TEST(ExtractZipSmart, RefusedEntriesAreSkippedAndLogged)
{
    test::ScratchDir scratch;
    test::CommonLog log;
    const fs::path archive = scratch / "mixed.zip";
    test::write_raw_zip(archive, {{"keep.txt", "new"}, {"own.txt", "hostile"}});
    fs::create_directories(scratch / "root");
    test::write_file(scratch / "root" / "own.txt", "mine");
    // The callback is asked with the entry's name, and true means skip. own.txt differs from the
    // archived bytes, so without the refusal it would be rewritten. A refused entry raises no
    // error and the other entries are still extracted.
    common::extract_zip_smart(
        archive, scratch / "root",
        {.refused = [](const std::string& name, const fs::path&) { return name == "own.txt"; }});
    EXPECT_EQ(test::read_file(scratch / "root" / "keep.txt"), "new");
    EXPECT_EQ(test::read_file(scratch / "root" / "own.txt"), "mine");
    EXPECT_EQ(log.count_starting("Refused zip entry: own.txt"), 1);
}

TEST(ExtractZipSmart, RewritesOnlyWhatDiffers)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    const fs::path archive = reference_archive(scratch);
    const fs::path target = scratch / "target";
    const std::string corrupted = "Corrupted file: ";

    common::extract_zip_smart(archive, target); // into nothing: every entry counts as missing
    expect_same_tree(scratch / "source", target);
    EXPECT_EQ(log.count_starting(corrupted), 5) << log.text(); // game/, empty/, bin/, app.exe, readme.txt

    // Unchanged: nothing is written, not even the same bytes again.
    const auto app = target / "game" / "bin" / "app.exe";
    const auto readme = target / "game" / "readme.txt";
    // Ten days back, so that any rewrite, even with identical bytes, would show as a recent time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(240);
    fs::last_write_time(app, old_time);
    common::extract_zip_smart(archive, target);
    // The log is kept across the calls, so the count is a running total: still 5 here, and 7 after
    // two more files are restored below.
    EXPECT_EQ(log.count_starting(corrupted), 5) << log.text();
    EXPECT_EQ(fs::last_write_time(app), old_time);

    // A changed and a deleted file come back, each with its warning.
    test::write_file(readme, "changed");
    // One file is altered and one is gone, which are the two ways an entry can differ from the
    // disk. Both get the same "Corrupted file" warning.
    fs::remove(app);
    common::extract_zip_smart(archive, target);
    EXPECT_TRUE(log.has("WARNING", corrupted + readme.string())) << log.text();
    EXPECT_TRUE(log.has("WARNING", corrupted + app.string())) << log.text();
    EXPECT_EQ(log.count_starting(corrupted), 7) << log.text();
    expect_same_tree(scratch / "source", target);
    EXPECT_TRUE(log.has("INFO", "extract_zip_smart. src_path: " + archive.string() +
                                    ", dst_path: " + target.string()));
}

TEST(GetZipFilesList, NamesInArchiveOrderOrAnEmptyListWithTheReason)
{
    test::CommonLog log;
    test::ScratchDir scratch;
    const fs::path archive = scratch / "list.zip";
    test::write_raw_zip(archive, {{"z.txt", "z"}, {"dir/", ""}, {"dir/a.txt", "a"}, {"b.txt", "b"}});
    // A folder entry is listed too and keeps its trailing slash, and the names come as stored, not
    // sorted.
    EXPECT_EQ(common::get_zip_files_list(archive),
              (std::vector<std::string>{"z.txt", "dir/", "dir/a.txt", "b.txt"}));
    EXPECT_TRUE(log.has("INFO", "get_zip_files_list. src_path: " + archive.string()));

    test::write_file(scratch / "text.zip", "no archive here, only text of a fair length to look like a file");
    // A missing file, a file that is no archive and a folder are all treated alike: an empty list
    // and a warning with the path.
    for (const auto& invalid : {scratch / "missing.zip", scratch / "text.zip", scratch.path()}) {
        EXPECT_TRUE(common::get_zip_files_list(invalid).empty()) << invalid;
        EXPECT_TRUE(log.has("WARNING", "Invalid src_path: " + invalid.string())) << log.text();
    }
    const fs::path damaged = scratch / "damaged.zip";
    const std::size_t directory = find_in_file(archive, std::string("PK\x01\x02", 4));
    // Only the mark of the first directory record is broken, so the file still has the ending of
    // an archive. It fails at a later step than the three paths above and is logged with a
    // different message; the count of 1 shows that none of those three produced it.
    write_altered(archive, damaged, [&](std::string& bytes) { bytes[directory + 2] = 'X'; });
    EXPECT_TRUE(common::get_zip_files_list(damaged).empty());
    EXPECT_EQ(log.count_starting("Failed get zip handler: "), 1) << log.text();
}
