// tarnwick-cli record: shows a record file (settings, installed packs, pid file) as JSON, or writes one
// from JSON, so support staff can read the files of a diagnostics archive. The JSON mapping is the one of
// core/records/record_json.h: numbers without fraction or exponent are integers, all others floats.
#include "cli_command.h"

#include "core/records/record_file.h"
#include "core/records/record_json.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace tw::cli {
namespace {

void decode(const std::string& file)
{
    common::RecordReadResult result = common::read_record(file, common::PWD());
    switch (result.failure) {
    case common::RecordFailure::none:
        break;
    case common::RecordFailure::missing:
        throw CliFailure("no such file: " + file);
    case common::RecordFailure::rejected:
        throw CliFailure("damaged record file or wrong passphrase: " + file + ": " + result.reason);
    case common::RecordFailure::other:
        throw CliFailure("cannot read record " + file + ": " + result.reason);
    }
    try {
        std::cout << common::record_to_json(*result.value) << "\n";
    } catch (const common::RecordJsonError& error) {
        throw CliFailure("cannot show " + file + " as JSON: " + error.what());
    }
}

void encode(const std::string& file)
{
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    common::RecordValue value;
    try {
        value = common::record_from_json(text);
    } catch (const common::RecordJsonError& error) {
        throw CliFailure(std::string("invalid JSON on standard input: ") + error.what());
    }
    const common::RecordWriteResult result = common::write_record(file, value, common::PWD());
    if (!result.ok)
        throw CliFailure("cannot write record " + file + ": " + result.reason);
}

} // namespace

void add_record_command(CLI::App& app)
{
    auto* record = app.add_subcommand("record", "Read or write an encrypted record file");
    record->require_subcommand(1);

    auto file = std::make_shared<std::string>();
    auto* decode_command = record->add_subcommand("decode", "Print the record in FILE as JSON");
    decode_command->add_option("FILE", *file, "Record file")->required();
    decode_command->callback([file] { decode(*file); });

    auto* encode_command = record->add_subcommand("encode", "Write FILE from the JSON on standard input");
    encode_command->add_option("FILE", *file, "Record file")->required();
    encode_command->callback([file] { encode(*file); });
}

} // namespace tw::cli
