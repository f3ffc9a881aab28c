// SHA-256 of texts, MD5 and CRC-32 of files, checked against standard vectors and reference tools.
#include "base/errors.h"
#include "common/common_support.h"
#include "core/common/background_md5.h"
#include "core/common/digests.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tw;

TEST(Digests, GetHashIsLowercaseSha256OfTheUtf8Bytes)
{
    const struct
    {
        std::string text;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"The quick brown fox jumps over the lazy dog",
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        {"ключ", "1de36a32af798da0c1ac9297603a320ed8fe567cf21c9177112a4ce914ebb8be"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::get_hash(c.text), c.digest) << c.text;
}

// Sizes around the block size catch a lost or repeated final block.
TEST(Digests, ChecksumMd5MatchesMd5sumAcrossBlockBoundaries)
{
    test::ScratchDir dir;
    const std::size_t block = common::HASH_CHUNK_SIZE;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 3 * block + 5}) {
        const auto file = dir / ("data" + std::to_string(size));
        test::write_file(file, test::noise(size, static_cast<std::uint32_t>(size)));
        const auto digest = common::checksum_md5(file);
        ASSERT_TRUE(digest.has_value()) << size;
        EXPECT_EQ(*digest, test::reference_md5(file)) << size;
    }
}

// A producer fills three buffers in turn and waits before it overwrites one the digest may still read:
// the digest is that of the bytes as they were handed over, not as the buffers ended.
TEST(Digests, BackgroundMd5HashesWhatWasHandedOverWhileTheBuffersAreReused)
{
    test::ScratchDir dir;
    const std::string bytes = test::noise(5 * 1024 * 1024 + 17, 7);
    constexpr std::size_t BUFFERS = 3;
    std::vector<std::string> buffers(BUFFERS, std::string(300 * 1024, '\0'));
    common::BackgroundMd5 md5;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < bytes.size(); ++piece) {
        std::string& buffer = buffers[piece % BUFFERS];
        md5.wait_pending(BUFFERS - 1);
        // Pieces of changing sizes, some longer than a hash block, one empty.
        const std::size_t size = std::min(bytes.size() - at, (piece * 7919) % buffer.size());
        std::copy_n(bytes.data() + at, size, buffer.data());
        md5.add(buffer.data(), size);
        at += size;
    }
    test::write_file(dir / "bytes", bytes);
    EXPECT_EQ(md5.finish(), test::reference_md5(dir / "bytes"));
    // It starts over: nothing handed over since is the empty digest.
    EXPECT_EQ(md5.finish(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Digests, ChecksumMd5OfAnUnreadablePathLogsAndGivesNoValue)
{
    test::CommonLog log;
    test::ScratchDir dir;
    const auto missing = dir / "missing.tw";
    EXPECT_FALSE(common::checksum_md5(missing).has_value());
    EXPECT_TRUE(log.has("ERROR", "Failed checksum_md5: " + missing.string() +
                                     ", No such file or directory: '" + missing.string() + "'"))
        << log.text();
    // A folder opens but cannot be read.
    EXPECT_FALSE(common::checksum_md5(dir.path()).has_value());
    EXPECT_EQ(log.count_starting("Failed checksum_md5: " + dir.path().string() + ", "), 1) << log.text();
}

TEST(Digests, ChecksumCrcIsTheZipCrc32)
{
    test::ScratchDir dir;
    test::write_file(dir / "empty", "");
    EXPECT_EQ(common::checksum_crc(dir / "empty"), 0u);
    test::write_file(dir / "check", "123456789");
    EXPECT_EQ(common::checksum_crc(dir / "check"), 0xCBF43926u); // the CRC-32 check value
    const std::string big = test::noise(5 * common::HASH_CHUNK_SIZE + 17);
    test::write_file(dir / "big", big);
    EXPECT_EQ(common::checksum_crc(dir / "big"),
              crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
}

TEST(Digests, ChecksumCrcRaisesAnOsErrorOnReadFailures)
{
    test::ScratchDir dir;
    const struct
    {
        std::filesystem::path path;
        int error_number;
    } cases[] = {{dir / "missing", ENOENT}, {dir.path(), EISDIR}};
    for (const auto& c : cases) {
        try {
            common::checksum_crc(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const OsError& error) {
            EXPECT_EQ(error.error_number(), c.error_number) << c.path;
            EXPECT_EQ(error.filename(), c.path.string());
        }
    }
}
