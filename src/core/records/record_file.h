// Encrypted record files: one record value per file, in an AES Crypt version 2 container.
#pragma once

#include "core/records/record_value.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::common {

// Chunk size in which containers are streamed, on writing and on reading.
inline constexpr std::size_t BUFF_SIZE = 102400;

// The passphrase of every record file: a setting of this build.
const std::string& PWD();

// Writes `data` to `outfile_path` under PWD. The file is replaced whole, or not at all: the container goes
// to a temporary file in the same folder that is then renamed over the target. Logs, never throws.
bool encrypt(const std::filesystem::path& outfile_path, const RecordValue& data);

// The record in `infile_path`, or no value when the file is missing, refused or not a record. Logs,
// never throws.
std::optional<RecordValue> decrypt(const std::filesystem::path& infile_path);

// The same jobs without logging, for tools that report the reason themselves.
enum class RecordFailure
{
    none,
    missing,  // not an existing regular file
    rejected, // the container is refused: not this format, wrong passphrase, damaged, truncated, empty
    other,    // the file cannot be opened, read or written; the plaintext is not a record
};

struct RecordReadResult
{
    std::optional<RecordValue> value;
    RecordFailure failure = RecordFailure::none;
    std::string reason;
};

struct RecordWriteResult
{
    bool ok = false;
    std::string reason;
};

RecordReadResult read_record(const std::filesystem::path& path, std::string_view passphrase);
RecordWriteResult write_record(const std::filesystem::path& path, const RecordValue& data,
                               std::string_view passphrase);

} // namespace tw::common
