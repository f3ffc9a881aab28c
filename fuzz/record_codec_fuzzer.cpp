// Fuzzes the record decoding: any bytes either decode or are refused with an exception, and whatever
// decodes encodes to bytes that decode and encode to the very same bytes (floats bit for bit, NaNs too).
#include "core/records/record_codec.h"
#include "core/records/record_value.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tw::common::RecordValue value;
    try {
        value = tw::common::deserialise_record(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string again = tw::common::serialise_record(value);
    if (tw::common::serialise_record(tw::common::deserialise_record(again)) != again)
        std::abort();
    return 0;
}
