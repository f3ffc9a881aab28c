// Reading and writing record files: serialisation inside an AES Crypt container, replaced atomically.
#include "core/records/record_file.h"

#include "core/config/build_settings.h"
#include "core/config/config.h"
#include "core/logging/log.h"
#include "core/records/aescrypt.h"
#include "core/records/record_codec.h"

#include <openssl/rand.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tw::common {
namespace {

namespace fs = std::filesystem;

// Stores one record value per file and reads it back. Writing runs serialise_record, then
// aescrypt_encrypt_stream into a temporary sibling, then a rename over the target; reading
// decrypts the container into memory and hands the full plaintext to deserialise_record.
// write_record and read_record do this work and return a reason on failure, while encrypt and
// decrypt wrap them with PWD() and turn the outcome into log lines.
logging::Logger log()
{
    return logging::get_logger("scripts.tools.common");
}

std::string errno_text()
{
    return std::generic_category().message(errno);
}

// A name beside the target, so the final rename never crosses a volume.
fs::path temporary_path_for(const fs::path& target)
{
    unsigned char random[8];
    std::string suffix;
    if (RAND_bytes(random, sizeof random) == 1) {
        static constexpr char hex[] = "0123456789abcdef";
        // Each byte gives two digits, high half first: 0xA7 adds "a7", so eight bytes make a
        // 16-digit suffix.
        for (unsigned char byte : random) {
            suffix += hex[byte >> 4];
            suffix += hex[byte & 0xF];
        }
    } else {
        suffix = "0";
    }
    return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
}

std::string created_by()
{
    return std::string(config::LAUNCHER_NAME) + " " + std::string(config::LAUNCHER_VERSION);
}

} // namespace

const std::string& PWD()
{
    return config::build_settings().record_passphrase;
}

RecordWriteResult write_record(const fs::path& path, const RecordValue& data, std::string_view passphrase)
{
    const fs::path temporary = temporary_path_for(path);
    std::string reason;
    {
        // The enclosing block ends the stream's life before the rename below, because Windows can
        // refuse to rename a file that is still open.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file.is_open())
            return {false, "cannot open " + temporary.string() + ": " + errno_text()};
        try {
            std::istringstream plaintext(serialise_record(data));
            aescrypt_encrypt_stream(plaintext, file, passphrase, BUFF_SIZE, created_by());
            // Closing flushes the last buffered bytes, so a failure of that final write sets the
            // stream's fail state and is seen by the check below, before the target is touched.
            file.close();
        } catch (const std::exception& error) {
            reason = error.what();
        }
        // A failed stream carries no cause of its own (disk full, quota); errno still names it.
        if (file.fail())
            reason = "cannot write " + temporary.string() + ": " + errno_text();
    }
    if (reason.empty()) {
        std::error_code code;
        fs::rename(temporary, path, code);
        if (!code)
            return {true, {}};
        reason = "cannot replace " + path.string() + ": " + code.message();
    }
    // Reached when encryption, writing or the rename failed. The outcome of this removal is
    // dropped so that the caller gets the first cause, not a clean-up error.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return {false, reason};
}

RecordReadResult read_record(const fs::path& path, std::string_view passphrase)
{
    std::error_code code;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // is reported as missing too.
    if (!fs::is_regular_file(path, code))
        return {std::nullopt, RecordFailure::missing, "not a file: " + path.string()};
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return {std::nullopt, RecordFailure::other, "cannot open " + path.string() + ": " + errno_text()};
    try {
        std::ostringstream plaintext;
        aescrypt_decrypt_stream(file, plaintext, passphrase, BUFF_SIZE);
        // Decoding stays inside the try block: a RecordEncodingError from a container that opened
        // correctly ends in the general handler as "other", not as "rejected".
        return {deserialise_record(plaintext.view()), RecordFailure::none, {}};
    } catch (const ContainerError& error) {
        return {std::nullopt, RecordFailure::rejected, error.what()};
    } catch (const std::exception& error) {
        return {std::nullopt, RecordFailure::other, error.what()};
    }
}

bool encrypt(const fs::path& outfile_path, const RecordValue& data)
{
    log()->info("encrypt: outfile_path={}", outfile_path.string());
    const RecordWriteResult result = write_record(outfile_path, data, PWD());
    if (!result.ok)
        log()->error("Failed encrypt: {}", result.reason);
    return result.ok;
}

std::optional<RecordValue> decrypt(const fs::path& infile_path)
{
    log()->info("decrypt: infile_path={}", infile_path.string());
    std::error_code code;
    if (!fs::is_regular_file(infile_path, code)) {
        log()->warn("Invalid path: {}", infile_path.string());
        return std::nullopt;
    }
    RecordReadResult result = read_record(infile_path, PWD());
    switch (result.failure) {
    case RecordFailure::none:
        break;
    // The path was checked above, but the file can vanish before read_record checks it again.
    case RecordFailure::missing:
        log()->warn("Invalid path: {}", infile_path.string());
        break;
    case RecordFailure::rejected:
        log()->error("Failed decrypt. ValueError: {}", result.reason);
        break;
    case RecordFailure::other:
        log()->error("Failed decrypt. Exception: {}", result.reason);
        break;
    }
    // Every failure leaves the value empty, so this one return serves all cases. A member of a
    // local is not moved implicitly; without std::move the record would be copied.
    return std::move(result.value);
}

} // namespace tw::common
