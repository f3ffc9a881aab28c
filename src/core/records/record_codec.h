// The byte encoding of a record value inside its container (CBOR, see record_codec.cpp).
#pragma once

#include "core/records/record_value.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tw::common {

// Bytes that are not a record in this encoding.
class RecordEncodingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string serialise_record(const RecordValue& value);

// Throws RecordEncodingError when `bytes` are not exactly one record.
RecordValue deserialise_record(std::string_view bytes);

} // namespace tw::common
