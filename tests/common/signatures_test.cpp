// Ed25519 signatures of what is published about a launcher build: made with a key from the openssl
// tool, checked against the public key, refused for any change of the message, the key or the signature.
#include "core/common/signatures.h"
#include "core/config/build_settings.h"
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

TEST(Signatures, OnlyTheSignedMessageUnderItsOwnKeyVerifies)
{
    test::ScratchDir dir;
    const fs::path key = make_key(dir, "signing.pem");
    const fs::path other_key = make_key(dir, "other.pem");
    const std::string message = std::string(100000, 'x') + "launcher";
    const auto signature = common::sign_bytes(key, message);
    const auto public_key = common::public_key_hex(key);
    const auto other_public_key = common::public_key_hex(other_key);
    ASSERT_TRUE(signature && public_key && other_public_key);
    EXPECT_EQ(signature->size(), common::ED25519_SIGNATURE_BYTES);
    EXPECT_EQ(public_key->size(), 64u);

    EXPECT_TRUE(common::verify_signature(*public_key, message, *signature));

    std::string flipped = *signature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    const struct
    {
        const char* what;
        std::string key;
        std::string message;
        std::string signature;
    } refused[] = {
        {"another key", *other_public_key, message, *signature},
        {"a changed message", *public_key, std::string(100000, 'x') + "launcheR", *signature},
        {"a changed signature", *public_key, message, flipped},
        {"a cut signature", *public_key, message, signature->substr(0, 63)},
        {"no signature", *public_key, message, ""},
        {"a malformed key", "xyz", message, *signature},
        {"an upper-case key", std::string(64, 'A'), message, *signature},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(common::verify_signature(c.key, c.message, c.signature)) << c.what;

    test::write_file(dir / "not-a-key.pem", "launcher");
    EXPECT_FALSE(common::sign_bytes(dir / "not-a-key.pem", message)) << "a file that is no key";
}

// A key of small order lets one signature hold for every file: the identity point with R = identity,
// S = 0 verifies any message. Such keys, and encodings that are not canonical, are refused.
TEST(Signatures, DegenerateKeysAreRefused)
{
    test::ScratchDir dir;
    const std::string forged = std::string(1, '\x01') + std::string(63, '\0');
    const std::string zeros(62, '0');
    const std::string ffs(60, 'f');
    const std::vector<std::pair<std::string, std::string>> degenerate = {
        {"identity", "01" + zeros},
        {"identity, x negative", "01" + std::string(60, '0') + "80"},
        {"all zeros (order 4)", "00" + zeros},
        {"order 4, x negative", "00" + std::string(60, '0') + "80"},
        {"order 2 (y = p - 1)", "ec" + ffs + "7f"},
        {"order 2, x negative", "ec" + ffs + "ff"},
        {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
        {"order 8, x negative", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
        {"order 8 (other)", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
        {"order 8 (other), x negative", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
        {"y = p (non-canonical 0)", "ed" + ffs + "7f"},
        {"y = p + 1 (non-canonical 1)", "ee" + ffs + "7f"},
        {"y = 2^255 - 1", "ff" + ffs + "ff"},
    };
    for (const auto& [what, key] : degenerate) {
        EXPECT_FALSE(config::is_sound_ed25519_public_key(key)) << what;
        EXPECT_FALSE(common::verify_signature(key, "any program at all", forged)) << what;
    }
    const fs::path real_key = make_key(dir, "signing.pem");
    const auto real = common::public_key_hex(real_key);
    ASSERT_TRUE(real);
    EXPECT_TRUE(config::is_sound_ed25519_public_key(*real));
    // y = p - 2 is below the prime: canonical (whether it is on the curve is the verification's matter).
    EXPECT_TRUE(config::is_sound_ed25519_public_key("eb" + ffs + "7f"));
}

} // namespace
