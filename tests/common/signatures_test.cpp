// Ed25519 signatures of the launcher build: made with a key from the openssl tool, checked against the
// public key, refused for any change of the file, the key or the signature.
#include "core/common/signatures.h"
#include "support/process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tw;

namespace {

fs::path make_key(const test::ScratchDir& dir, const std::string& name)
{
    const fs::path key = dir / name;
    const auto result =
        test::run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return key;
}

TEST(Signatures, OnlyTheSignedFileUnderItsOwnKeyVerifies)
{
    test::ScratchDir dir;
    const fs::path key = make_key(dir, "signing.pem");
    const fs::path other_key = make_key(dir, "other.pem");
    test::write_file(dir / "update.exe", std::string(100000, 'x') + "launcher");
    const auto signature = common::sign_file(key, dir / "update.exe");
    const auto public_key = common::public_key_hex(key);
    const auto other_public_key = common::public_key_hex(other_key);
    ASSERT_TRUE(signature && public_key && other_public_key);
    EXPECT_EQ(signature->size(), common::ED25519_SIGNATURE_BYTES);
    EXPECT_EQ(public_key->size(), 64u);

    EXPECT_TRUE(common::verify_file_signature(*public_key, dir / "update.exe", *signature));

    std::string flipped = *signature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    test::write_file(dir / "changed.exe", std::string(100000, 'x') + "launcheR");
    const struct
    {
        const char* what;
        std::string key;
        fs::path file;
        std::string signature;
    } refused[] = {
        {"another key", *other_public_key, dir / "update.exe", *signature},
        {"a changed file", *public_key, dir / "changed.exe", *signature},
        {"a changed signature", *public_key, dir / "update.exe", flipped},
        {"a cut signature", *public_key, dir / "update.exe", signature->substr(0, 63)},
        {"no signature", *public_key, dir / "update.exe", ""},
        {"a malformed key", "xyz", dir / "update.exe", *signature},
        {"an upper-case key", std::string(64, 'A'), dir / "update.exe", *signature},
        {"a missing file", *public_key, dir / "missing.exe", *signature},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(common::verify_file_signature(c.key, c.file, c.signature)) << c.what;

    EXPECT_FALSE(common::sign_file(dir / "update.exe", dir / "update.exe")) << "a file that is no key";
}

} // namespace
