// Record values as JSON text, for support tools that show or build record files.
#pragma once

#include "core/records/record_value.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tw::common {

class RecordJsonError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// none -> null, boolean -> true/false, integer -> a number without fraction or exponent, float -> a number
// that always has a fraction or exponent ("5.0") and reads back bit for bit, text -> string, sequence ->
// array, map -> object. Throws RecordJsonError for what JSON cannot carry: NaN, infinities, text that is
// not UTF-8.
std::string record_to_json(const RecordValue& value, int indent = 2);

// The reverse mapping: a JSON number written without fraction or exponent is an integer (it must fit in
// 64 bits signed), any other number is a float. Throws RecordJsonError for malformed JSON, integers out
// of range, numbers too large for a float, and an object that repeats a key.
RecordValue record_from_json(std::string_view text);

} // namespace tw::common
